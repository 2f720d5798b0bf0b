#include "Platform/Remote/Endpoint.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <thread>

#include "Platform/Base/Machine.h"
#include "Platform/Remote/Connection.h"
#include "Platform/Internal/Unix.h"

namespace platform::remote {

std::string ComRuntimeFolder()
{
    const std::string folder = MachinePath("com", true);
    // Callers of every user must reach the endpoints; the access list decides.
    chmod(folder.c_str(), 01777);
    return folder;
}

Endpoint& Endpoint::Instance()
{
    static Endpoint* endpoint = new Endpoint;
    return *endpoint;
}

std::string Endpoint::path()
{
    std::lock_guard<std::mutex> guard(lock_);
    if (!path_.empty()) return path_;
    static int generation = 0;
    const std::string candidate =
        ComRuntimeFolder() + "/" + std::to_string(getpid()) + "." + std::to_string(++generation);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (candidate.size() >= sizeof address.sun_path) return {};
    std::memcpy(address.sun_path, candidate.data(), candidate.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    unlink(candidate.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 64) != 0) {
        ::close(fd);
        return {};
    }
    chmod(candidate.c_str(), 0666);
    path_ = candidate;
    std::thread([this, fd] { acceptLoop(fd); }).detach();
    return path_;
}

void Endpoint::acceptLoop(int fd)
{
    for (;;) {
        const int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) continue;
            return;
        }
        Connection::Start(client, false, {});
    }
}

}  // namespace platform::remote
