// The POSIX chores that every concern of the platform (and the stand-ins of the
// outside servers, which sit on Linux too) needs, written once: the owner of a
// descriptor, the retry after a signal, moving all of a buffer, replacing a
// file so that a crash leaves the old or the new one, and the lock that orders
// writers across the machine. Beside the errno gateway; public headers never
// include it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "Platform/Base/ScopedHandle.h"
#include "Platform/Internal/Unix.h"

namespace platform::posix {

// A descriptor owned alone, closed when its owner ends.
struct FileDescriptorTraits {
    using Handle = int;
    static int Invalid() noexcept { return -1; }
    static bool IsValid(int fd) noexcept { return fd >= 0; }
    static void Close(int fd) noexcept;
};
using ScopedFd = ScopedHandle<FileDescriptorTraits>;

// Calls `call` again while it fails with EINTR: a signal that arrives during a
// system call is never an error of that call.
template <class Call>
auto RetryOnEintr(Call call) -> decltype(call())
{
    for (;;) {
        const auto result = call();
        if (result != -1 || errno != EINTR) return result;
    }
}

// Moves `total` bytes in steps: `step(done, left)` moves up to `left` bytes at
// `done` (a read, write, send, pread... answering its count or -1). Retries
// after a signal; stops when all are moved, when a step moves nothing (the end
// of a file) or fails. `moved` says how far it came; false when a step failed,
// with errno saying why.
template <class Step>
bool TransferAll(size_t total, size_t& moved, Step step)
{
    moved = 0;
    while (moved < total) {
        const auto n = RetryOnEintr([&] { return step(moved, total - moved); });
        if (n < 0) return false;
        if (n == 0) break;
        moved += static_cast<size_t>(n);
    }
    return true;
}

// All of the bytes or false (errno set; ENOSPC when the file took nothing).
bool WriteAll(int fd, const void* data, size_t size);
bool WriteAll(int fd, std::string_view bytes);
// The same on a socket, without SIGPIPE when the peer has gone (EPIPE).
bool SendAll(int fd, const void* data, size_t size);
// Exactly `size` bytes or false (errno set; EIO when the end came first).
bool ReadExact(int fd, void* data, size_t size);
// Everything up to the end of the file, appended to `out`; false on an error or
// with EFBIG when there is more than `limit` bytes (what was read stays).
bool ReadAll(int fd, std::string& out, size_t limit);

// How much a replacement may survive.
enum class Durability {
    Flushed,  // on the disk before it takes the name, and the name on the disk after
    Volatile  // a run-time record that the next start writes again: no flush
};

// Replaces the file `path` with `bytes`, atomically: a new file of exactly
// `mode` (whatever the umask: readers in other processes rely on it) is
// written beside it under a name no one can guess or plant, flushed, and
// renamed over `path`; then the folder is flushed. A reader sees the old file or the new one, never a part; on a
// failure `path` is as it was and the new file is gone. ERROR_SUCCESS or the
// Win32 error. `kept`, when given, receives the new file, still open (read and
// write), for a caller that checks its identity later.
DWORD ReplaceFileAtomically(const std::string& path, std::string_view bytes, mode_t mode,
                            Durability durability = Durability::Flushed, ScopedFd* kept = nullptr);

// An exclusive lock that every process of the machine respects: flock on a
// lock file. Each acquire opens the file anew, so the lock excludes this
// process's other threads and descriptors inherited over fork as well; it is
// released when the holder ends (or the process does, however it ends).
class MachineLock {
public:
    MachineLock() = default;
    MachineLock(MachineLock&&) noexcept = default;
    MachineLock& operator=(MachineLock&&) noexcept = default;

    // Waits for the lock on `path`, creating the file with `mode` when it is
    // missing (its folder must exist). ERROR_SUCCESS or the Win32 error.
    DWORD acquire(const std::string& path, mode_t mode);
    void release() { fd_.reset(); }
    bool held() const { return static_cast<bool>(fd_); }

private:
    ScopedFd fd_;
};

}  // namespace platform::posix
