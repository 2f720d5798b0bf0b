// The control channel between a controller and a running service: a Unix
// stream socket in the service's folder, named after the serving process, so
// that a new instance never meets an old one's socket.
#include "Platform/Internal/Posix.h"

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstring>

#include "Platform/Services/ServiceInternal.h"

namespace platform::services {
namespace {

constexpr const char* kSocketPrefix = "control.";

// A socket address for `path`. Paths longer than sun_path are reached through
// the folder's descriptor (/proc/self/fd/N/name), which `folder` keeps open.
bool MakeAddress(const std::string& path, sockaddr_un& address, posix::ScopedFd& folder)
{
    // Short paths leave `folder` empty; for long ones the caller must keep it open until bind or
    // connect has resolved the address.
    folder.reset();
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::string target = path;
    // Equality counts as too long because the terminating zero needs a byte: with Linux's 108
    // bytes, 107 characters still fit.
    if (target.size() >= sizeof address.sun_path) {
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos) return false;
        folder.reset(open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!folder) return false;
        // The slash stays with the name: /long/folder/control.42 with descriptor 7 becomes
        // /proc/self/fd/7/control.42.
        target = "/proc/self/fd/" + std::to_string(folder.get()) + path.substr(slash);
        if (target.size() >= sizeof address.sun_path) {
            folder.reset();
            errno = ENAMETOOLONG;
            return false;
        }
    }
    std::memcpy(address.sun_path, target.c_str(), target.size());
    return true;
}

// Reads or writes `size` bytes before the deadline; false on end, error or time-out.
bool Transfer(int fd, void* data, size_t size, bool reading, std::chrono::steady_clock::time_point deadline)
{
    auto* bytes = static_cast<char*>(data);
    size_t done = 0;
    while (done < size) {
        // Recomputed on each pass, so partial transfers and interruptions use up the same
        // allowance. The cast truncates: less than a whole millisecond left counts as a time-out.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            errno = ETIMEDOUT;
            return false;
        }
        pollfd p{fd, static_cast<short>(reading ? POLLIN : POLLOUT), 0};
        const int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            if (ready == 0) errno = ETIMEDOUT;
            return false;
        }
        const ssize_t n = reading ? recv(fd, bytes + done, size - done, 0)
                                  : send(fd, bytes + done, size - done, MSG_NOSIGNAL);
        // Not a failure: the loop goes back to poll, and the deadline is checked again first.
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            // An orderly end leaves errno untouched. Setting it keeps an old ETIMEDOUT from making
            // SendControl report a time-out.
            if (n == 0) errno = ECONNRESET;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::string ControlSocketPath(std::u16string_view name, DWORD processId)
{
    // Process 42 gets control.42 in the service's folder; RemoveStaleControlSockets reads the
    // number back from that name.
    return ServiceFolder(name) + "/" + kSocketPrefix + std::to_string(processId);
}

int ListenControlSocket(const std::string& path)
{
    sockaddr_un address;
    posix::ScopedFd folder;
    if (!MakeAddress(path, address, folder)) {
        SetLastErrorFromErrno();
        return -1;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        SetLastErrorFromErrno();
        return -1;
    }
    // bind fails when the name exists, so a socket file left under the same process number has to
    // go first.
    unlink(path.c_str());
    // The mode is narrowed before listen: until then connections are refused, so none gets in
    // under the wider mode.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || chmod(path.c_str(), 0600) != 0 ||
        listen(fd, 16) != 0) {
        // Saved before the cleanup, since close and unlink may change errno.
        SetLastErrorFromErrno();
        close(fd);
        unlink(path.c_str());
        return -1;
    }
    return fd;
}

// Sends the raw control number and reads back one fixed frame, an error followed by the status.
// The return value covers only the exchange; the service's own verdict is in `reply.error`, which
// a caller must check after ERROR_SUCCESS. On failure `reply` is left as it was.
DWORD SendControl(const std::string& path, DWORD control, ControlReply& reply)
{
    sockaddr_un address;
    posix::ScopedFd folder;
    if (!MakeAddress(path, address, folder)) return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    const posix::ScopedFd sock(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!sock) return Win32FromErrno(errno);
    if (connect(sock.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // No dispatcher listens: the process has not connected yet or is ending.
        if (errno == EACCES || errno == EPERM) return ERROR_ACCESS_DENIED;
        return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    }
    // One deadline spans both the request and the wait for the answer, which includes the time the
    // service's handler takes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRequestTimeoutMs);
    if (!Transfer(sock.get(), &control, sizeof control, false, deadline)) return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    unsigned char frame[sizeof(DWORD) + sizeof(SERVICE_STATUS)];
    if (!Transfer(sock.get(), frame, sizeof frame, true, deadline)) {
        return errno == ETIMEDOUT ? ERROR_SERVICE_REQUEST_TIMEOUT : ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    }
    std::memcpy(&reply.error, frame, sizeof(DWORD));
    std::memcpy(&reply.status, frame + sizeof(DWORD), sizeof(SERVICE_STATUS));
    return ERROR_SUCCESS;
}

void RemoveStaleControlSockets(std::u16string_view name)
{
    const std::string folder = ServiceFolder(name);
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    const size_t prefix = std::strlen(kSocketPrefix);
    while (dirent* entry = readdir(dir)) {
        const std::string file = entry->d_name;
        if (file.compare(0, prefix, kSocketPrefix) != 0) continue;
        // A file goes only when its process number has no start time. A number in use again keeps
        // its file, and ListenControlSocket replaces that one if the new process serves this
        // service.
        const DWORD pid = static_cast<DWORD>(std::strtoul(file.c_str() + prefix, nullptr, 10));
        if (ProcessStartTime(pid) == 0) unlink((folder + "/" + file).c_str());
    }
    closedir(dir);
}

}  // namespace platform::services
