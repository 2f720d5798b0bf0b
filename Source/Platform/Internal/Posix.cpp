#include "Platform/Internal/Posix.h"

#include <sys/file.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <cstdio>

#include "Platform/Internal/Unix.h"

namespace platform::posix {
namespace {

// A name beside `path` that no other process can foresee, so none can plant a
// file or a link there first (the open is exclusive as well).
std::string UnguessableSibling(const std::string& path)
{
    unsigned char bytes[9] = {};
    size_t got = 0;
    TransferAll(sizeof bytes, got, [&](size_t at, size_t left) { return ::getrandom(bytes + at, left, 0); });
    char suffix[2 * sizeof bytes + 1] = {};
    for (size_t i = 0; i < sizeof bytes; ++i) std::snprintf(suffix + 2 * i, 3, "%02x", bytes[i]);
    return path + "." + suffix + ".new";
}

void FlushFolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    ScopedFd dir(RetryOnEintr([&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    // The new name is in place already; a folder that cannot be flushed only
    // leaves its durability to the file system's own schedule.
    if (dir) ::fsync(dir.get());
}

}  // namespace

void FileDescriptorTraits::Close(int fd) noexcept
{
    // Never retried: Linux releases the descriptor even when close is
    // interrupted, and a retry could close a descriptor another thread got.
    ::close(fd);
}

bool WriteAll(int fd, const void* data, size_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    size_t moved = 0;
    if (!TransferAll(size, moved, [&](size_t at, size_t left) { return ::write(fd, bytes + at, left); })) return false;
    if (moved < size) errno = ENOSPC;  // a file that takes nothing more is full
    return moved == size;
}

bool WriteAll(int fd, std::string_view bytes) { return WriteAll(fd, bytes.data(), bytes.size()); }

bool SendAll(int fd, const void* data, size_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    size_t moved = 0;
    if (!TransferAll(size, moved, [&](size_t at, size_t left) { return ::send(fd, bytes + at, left, MSG_NOSIGNAL); }))
        return false;
    if (moved < size) errno = EPIPE;
    return moved == size;
}

bool ReadExact(int fd, void* data, size_t size)
{
    auto* bytes = static_cast<char*>(data);
    size_t moved = 0;
    if (!TransferAll(size, moved, [&](size_t at, size_t left) { return ::read(fd, bytes + at, left); })) return false;
    if (moved < size) errno = EIO;
    return moved == size;
}

bool ReadAll(int fd, std::string& out, size_t limit)
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = RetryOnEintr([&] { return ::read(fd, buffer, sizeof buffer); });
        if (n < 0) return false;
        if (n == 0) return true;
        out.append(buffer, static_cast<size_t>(n));
        if (out.size() > limit) {
            errno = EFBIG;
            return false;
        }
    }
}

DWORD ReplaceFileAtomically(const std::string& path, std::string_view bytes, mode_t mode, Durability durability,
                            ScopedFd* kept)
{
    std::string temporary;
    ScopedFd file;
    // A clash of 72 random bits means someone else is at work there: a few
    // tries tell that from bad luck.
    for (int attempt = 0; attempt < 4 && !file; ++attempt) {
        temporary = UnguessableSibling(path);
        file.reset(RetryOnEintr([&] {
            return ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
        }));
        if (!file && errno != EEXIST) break;
    }
    if (!file) return Win32FromErrno(errno);
    // The new file must be whole on the disk before it takes the old one's name.
    if (::fchmod(file.get(), mode) != 0 || !WriteAll(file.get(), bytes) || (durability == Durability::Flushed && ::fsync(file.get()) != 0) ||
        ::rename(temporary.c_str(), path.c_str()) != 0) {
        const DWORD error = Win32FromErrno(errno);
        ::unlink(temporary.c_str());
        return error;
    }
    if (durability == Durability::Flushed) FlushFolderOf(path);
    if (kept) *kept = std::move(file);
    return ERROR_SUCCESS;
}

DWORD MachineLock::acquire(const std::string& path, mode_t mode)
{
    release();
    ScopedFd fd(RetryOnEintr([&] { return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, mode); }));
    if (!fd) return Win32FromErrno(errno);
    if (RetryOnEintr([&] { return ::flock(fd.get(), LOCK_EX); }) != 0) return Win32FromErrno(errno);
    fd_ = std::move(fd);
    return ERROR_SUCCESS;
}

}  // namespace platform::posix
