// Reading, writing, the file pointer, the size and the times of an open file.
// Every operation is synchronous; an OVERLAPPED gives the offset and receives
// the result, and the completion is reported (event, completion port) before
// the call returns, as Windows does for an operation that completes at once.
#include <algorithm>

#include "Platform/Files/FileObject.h"
#include "Platform/Files/FilePaths.h"
#include "Platform/Internal/Posix.h"
#include "Platform/Kernel/Events.h"

namespace platform {
namespace {

constexpr size_t kChunk = size_t(1) << 30;

std::shared_ptr<FileObject> FileOf(HANDLE handle)
{
    auto file = LookupHandleAs<FileObject>(handle);
    if (!file) SetLastError(ERROR_INVALID_HANDLE);
    return file;
}

// The offset an OVERLAPPED names; -1 for "the end of the file" (both halves
// all ones, which only writes use).
long long OffsetOf(const OVERLAPPED& overlapped)
{
    if (overlapped.Offset == 0xFFFFFFFFu && overlapped.OffsetHigh == 0xFFFFFFFFu) return -1;
    return static_cast<long long>((static_cast<ULONGLONG>(overlapped.OffsetHigh) << 32) | overlapped.Offset);
}

// Moves bytes until all are moved, the end of the file is met (reads), or an
// error occurs, in steps the kernel takes whole; leaves errno for the error.
template <class Step>
bool Transfer(size_t total, size_t& moved, Step step)
{
    return posix::TransferAll(total, moved, [&](size_t at, size_t left) { return step(at, std::min(left, kChunk)); });
}

class FileTransfer {
public:
    FileTransfer(std::shared_ptr<FileObject> file, LPOVERLAPPED overlapped)
        : file_(std::move(file)), overlapped_(overlapped)
    {
    }

    BOOL read(LPVOID buffer, DWORD count, LPDWORD done)
    {
        if (!file_->canRead()) return finish(0, ERROR_ACCESS_DENIED, done);
        auto* bytes = static_cast<char*>(buffer);
        const int fd = file_->fd();
        size_t moved = 0;
        bool ok;
        if (overlapped_ != nullptr) {
            const long long offset = std::max(OffsetOf(*overlapped_), 0LL);
            ok = Transfer(count, moved, [&](size_t at, size_t n) { return ::pread(fd, bytes + at, n, offset + at); });
            if (ok) keepPosition(offset + static_cast<long long>(moved));
        } else {
            ok = Transfer(count, moved, [&](size_t at, size_t n) { return ::read(fd, bytes + at, n); });
        }
        if (!ok) return finish(moved, Win32FromErrno(errno), done);
        // An overlapped read that starts at the end reports it, as Windows does;
        // a synchronous one succeeds with no bytes.
        if (overlapped_ != nullptr && file_->overlapped() && moved == 0 && count > 0) {
            return finish(0, ERROR_HANDLE_EOF, done);
        }
        return finish(moved, ERROR_SUCCESS, done);
    }

    BOOL write(LPCVOID buffer, DWORD count, LPDWORD done)
    {
        if (!file_->canWrite()) return finish(0, ERROR_ACCESS_DENIED, done);
        const auto* bytes = static_cast<const char*>(buffer);
        const int fd = file_->fd();
        size_t moved = 0;
        bool ok;
        if (overlapped_ != nullptr) {
            long long offset = OffsetOf(*overlapped_);
            if (offset < 0) {
                struct stat info {};
                offset = ::fstat(fd, &info) == 0 ? info.st_size : 0;
            }
            ok = Transfer(count, moved, [&](size_t at, size_t n) { return ::pwrite(fd, bytes + at, n, offset + at); });
            if (ok) keepPosition(offset + static_cast<long long>(moved));
        } else {
            ok = Transfer(count, moved, [&](size_t at, size_t n) { return ::write(fd, bytes + at, n); });
        }
        if (!ok) return finish(moved, Win32FromErrno(errno), done);
        if (moved < count) return finish(moved, ERROR_DISK_FULL, done);
        return finish(moved, ERROR_SUCCESS, done);
    }

private:
    // A handle opened without FILE_FLAG_OVERLAPPED keeps its file pointer past
    // an operation at a given offset; an overlapped handle has none.
    void keepPosition(long long position)
    {
        if (!file_->overlapped()) ::lseek(file_->fd(), position, SEEK_SET);
    }

    BOOL finish(size_t moved, DWORD error, LPDWORD done)
    {
        if (done != nullptr) *done = static_cast<DWORD>(moved);
        if (overlapped_ != nullptr) complete(static_cast<DWORD>(moved), error);
        SetLastError(error);
        return error == ERROR_SUCCESS ? TRUE : FALSE;
    }

    // Reports the finished operation as Windows reports one that completed at
    // once: the status and count in the record, its event set, and a packet
    // for the port of an overlapped handle. A failure at once queues nothing,
    // and an event whose low bit is set asks for no packet.
    void complete(DWORD bytes, DWORD error)
    {
        // Internal carries the status: 0 for success, else the Win32 error with
        // the top bit set, which GetOverlappedResult turns back into the error.
        overlapped_->Internal = error == 0 ? 0 : static_cast<ULONG_PTR>(0xC0000000u | error);
        overlapped_->InternalHigh = bytes;
        const auto eventValue = reinterpret_cast<uintptr_t>(overlapped_->hEvent);
        const HANDLE event = reinterpret_cast<HANDLE>(eventValue & ~uintptr_t(1));
        if (event != nullptr) SetEvent(event);
        if (error != 0 || !file_->overlapped() || (eventValue & 1) != 0) return;
        std::shared_ptr<CompletionPort> port;
        ULONG_PTR key = 0;
        const std::shared_ptr<KernelObject> object = file_;
        if (CompletionPortFor(object, &port, &key)) port->Post(CompletionPort::Packet{bytes, key, overlapped_, error});
    }

    std::shared_ptr<FileObject> file_;
    LPOVERLAPPED overlapped_;
};

// Moves the file pointer; false with the last error set on failure.
bool Seek(const FileObject& file, long long distance, DWORD method, long long& position)
{
    int whence;
    switch (method) {
    case FILE_BEGIN: whence = SEEK_SET; break;
    case FILE_CURRENT: whence = SEEK_CUR; break;
    case FILE_END: whence = SEEK_END; break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return false;
    }
    const off_t result = ::lseek(file.fd(), distance, whence);
    if (result < 0) {
        SetLastError(errno == EINVAL ? ERROR_NEGATIVE_SEEK : Win32FromErrno(errno));
        return false;
    }
    position = result;
    return true;
}

}  // namespace

int FileDescriptorOf(HANDLE handle)
{
    const auto file = LookupHandleAs<FileObject>(handle);
    return file ? file->fd() : -1;
}

}  // namespace platform

using platform::FileOf;

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped)
{
    auto file = FileOf(handle);
    if (!file) return FALSE;
    if ((buffer == nullptr && bytesToRead > 0) || (bytesRead == nullptr && overlapped == nullptr)) {
        return platform::Fail(ERROR_INVALID_PARAMETER);
    }
    return platform::FileTransfer(std::move(file), overlapped).read(buffer, bytesToRead, bytesRead);
}

BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten, LPOVERLAPPED overlapped)
{
    auto file = FileOf(handle);
    if (!file) return FALSE;
    if ((buffer == nullptr && bytesToWrite > 0) || (bytesWritten == nullptr && overlapped == nullptr)) {
        return platform::Fail(ERROR_INVALID_PARAMETER);
    }
    return platform::FileTransfer(std::move(file), overlapped).write(buffer, bytesToWrite, bytesWritten);
}

BOOL GetOverlappedResult(HANDLE handle, LPOVERLAPPED overlapped, LPDWORD bytesTransferred, BOOL /*wait*/)
{
    // File operations finish before they return, so there is never a pending
    // operation to wait for.
    if (!FileOf(handle)) return FALSE;
    if (overlapped == nullptr || bytesTransferred == nullptr) return platform::Fail(ERROR_INVALID_PARAMETER);
    *bytesTransferred = static_cast<DWORD>(overlapped->InternalHigh);
    const auto status = static_cast<DWORD>(overlapped->Internal);
    if (status != 0) return platform::Fail(status & 0xFFFFu);
    return TRUE;
}

DWORD SetFilePointer(HANDLE handle, LONG distance, PLONG distanceHigh, DWORD moveMethod)
{
    const auto file = FileOf(handle);
    if (!file) return INVALID_SET_FILE_POINTER;
    const long long move = distanceHigh != nullptr
                               ? static_cast<long long>((static_cast<ULONGLONG>(static_cast<DWORD>(*distanceHigh)) << 32) |
                                                        static_cast<DWORD>(distance))
                               : static_cast<long long>(distance);
    long long position = 0;
    if (!platform::Seek(*file, move, moveMethod, position)) return INVALID_SET_FILE_POINTER;
    if (distanceHigh != nullptr) *distanceHigh = static_cast<LONG>(position >> 32);
    // Success clears the last error, so that a low part of 0xFFFFFFFF can be
    // told from a failure.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(position);
}

BOOL SetFilePointerEx(HANDLE handle, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD moveMethod)
{
    const auto file = FileOf(handle);
    if (!file) return FALSE;
    long long position = 0;
    if (!platform::Seek(*file, distance.QuadPart, moveMethod, position)) return FALSE;
    if (newPosition != nullptr) newPosition->QuadPart = position;
    return TRUE;
}

DWORD GetFileSize(HANDLE handle, LPDWORD sizeHigh)
{
    const auto file = FileOf(handle);
    if (!file) return INVALID_FILE_SIZE;
    struct stat info {};
    if (::fstat(file->fd(), &info) != 0) {
        platform::SetLastErrorFromErrno();
        return INVALID_FILE_SIZE;
    }
    DWORD high = 0;
    DWORD low = 0;
    platform::SplitSize(static_cast<ULONGLONG>(info.st_size), high, low);
    if (sizeHigh != nullptr) *sizeHigh = high;
    SetLastError(ERROR_SUCCESS);
    return low;
}

BOOL GetFileSizeEx(HANDLE handle, LARGE_INTEGER* size)
{
    const auto file = FileOf(handle);
    if (!file) return FALSE;
    if (size == nullptr) return platform::Fail(ERROR_INVALID_PARAMETER);
    struct stat info {};
    if (::fstat(file->fd(), &info) != 0) return platform::Fail(platform::Win32FromErrno(errno));
    size->QuadPart = info.st_size;
    return TRUE;
}

BOOL SetEndOfFile(HANDLE handle)
{
    const auto file = FileOf(handle);
    if (!file) return FALSE;
    if (!file->canWrite()) return platform::Fail(ERROR_ACCESS_DENIED);
    const off_t position = ::lseek(file->fd(), 0, SEEK_CUR);
    if (position < 0 || ::ftruncate(file->fd(), position) != 0) return platform::Fail(platform::Win32FromErrno(errno));
    return TRUE;
}

BOOL FlushFileBuffers(HANDLE handle)
{
    const auto file = FileOf(handle);
    if (!file) return FALSE;
    if (!file->canWrite()) return platform::Fail(ERROR_ACCESS_DENIED);
    if (::fsync(file->fd()) != 0) return platform::Fail(platform::Win32FromErrno(errno));
    return TRUE;
}

BOOL GetFileTime(HANDLE handle, LPFILETIME creation, LPFILETIME lastAccess, LPFILETIME lastWrite)
{
    const auto file = FileOf(handle);
    if (!file) return FALSE;
    struct stat info {};
    if (::fstat(file->fd(), &info) != 0) return platform::Fail(platform::Win32FromErrno(errno));
    // Linux keeps no creation time in stat; the last change of the inode is
    // the nearest stand-in that never lies in the future of the others.
    if (creation != nullptr) *creation = platform::FileTimeOf(info.st_ctim);
    if (lastAccess != nullptr) *lastAccess = platform::FileTimeOf(info.st_atim);
    if (lastWrite != nullptr) *lastWrite = platform::FileTimeOf(info.st_mtim);
    return TRUE;
}

BOOL SetFileTime(HANDLE handle, const FILETIME* /*creation*/, const FILETIME* lastAccess, const FILETIME* lastWrite)
{
    const auto file = FileOf(handle);
    if (!file) return FALSE;
    if (!file->canWrite()) return platform::Fail(ERROR_ACCESS_DENIED);
    struct timespec times[2];
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_nsec = UTIME_OMIT;
    // A time of zero (or none) leaves that time as it is, as on Windows.
    const auto given = [](const FILETIME* t) { return t != nullptr && (t->dwLowDateTime | t->dwHighDateTime) != 0; };
    if (given(lastAccess)) times[0] = platform::TimeSpecOf(*lastAccess);
    if (given(lastWrite)) times[1] = platform::TimeSpecOf(*lastWrite);
    if (::futimens(file->fd(), times) != 0) return platform::Fail(platform::Win32FromErrno(errno));
    return TRUE;
}
