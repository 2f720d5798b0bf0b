// Attributes, copies, moves, deletes and folders by name.
#include <cstdio>
#include <memory>
#include <vector>

#include "Platform/Base/Handles.h"
#include "Platform/Files/FilePaths.h"
#include "Platform/Files/ShareLock.h"
#include "Platform/Internal/Posix.h"

namespace platform {
namespace {

// Holds a file's share guard while the file is deleted or renamed, so that
// no open checks its share modes in between. An open that denies delete
// sharing refuses the operation, as on Windows.
class DeleteAccess {
public:
    explicit DeleteAccess(const std::string& path)
    {
        // A file that this process may not read cannot carry share locks that
        // anyone could have taken: nothing to check then.
        fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
        if (fd_ >= 0) guard_ = std::make_unique<ShareLock>(fd_);
    }
    ~DeleteAccess()
    {
        guard_.reset();
        if (fd_ >= 0) ::close(fd_);
    }
    DeleteAccess(const DeleteAccess&) = delete;
    DeleteAccess& operator=(const DeleteAccess&) = delete;

    bool refused() const { return guard_ && guard_->Conflicts(ShareRights::kDelete, ShareRights::kAll); }

private:
    int fd_ = -1;
    std::unique_ptr<ShareLock> guard_;
};

bool StatOf(const std::string& path, struct stat& info, bool follow = true)
{
    return (follow ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info)) == 0;
}

bool IsReadOnlyFile(const struct stat& info) { return S_ISREG(info.st_mode) && !(info.st_mode & S_IWUSR); }

// Deletes one file by its Linux path with the Win32 checks and errors.
BOOL DeleteLinuxFile(const std::string& path)
{
    struct stat info {};
    if (!StatOf(path, info, false)) return FailPath(errno, path);
    if (S_ISDIR(info.st_mode) || IsReadOnlyFile(info)) return Fail(ERROR_ACCESS_DENIED);
    DeleteAccess access(path);
    if (access.refused()) return Fail(ERROR_SHARING_VIOLATION);
    if (::unlink(path.c_str()) != 0) return FailPath(errno, path);
    return TRUE;
}

// Renames within one file system; EXDEV is left to the caller.
BOOL RenameLinux(const std::string& from, const std::string& to, bool replace, int& renameError)
{
    renameError = 0;
    DeleteAccess access(from);
    if (access.refused()) return Fail(ERROR_SHARING_VIOLATION);
    if (replace) {
        if (::rename(from.c_str(), to.c_str()) == 0) return TRUE;
        renameError = errno;
    } else {
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return TRUE;
        renameError = errno;
        if (renameError == EINVAL || renameError == ENOSYS) {
            // A file system without no-replace renames: a hard link fails on an
            // existing name, and the old name then goes.
            if (::link(from.c_str(), to.c_str()) == 0) {
                ::unlink(from.c_str());
                return TRUE;
            }
            renameError = errno;
        }
    }
    if (renameError == EEXIST || renameError == ENOTEMPTY) return Fail(ERROR_ALREADY_EXISTS);
    if (renameError == EXDEV) return FALSE;
    if (renameError == EISDIR) return Fail(ERROR_ACCESS_DENIED);
    return FailPath(renameError, from);
}

}  // namespace
}  // namespace platform

using namespace platform;

DWORD GetFileAttributesW(LPCWSTR fileName)
{
    const std::string path = LinuxPathOf(fileName);
    struct stat info {};
    if (path.empty() || !StatOf(path, info)) {
        FailPath(path.empty() ? ENOENT : errno, path.empty() ? "." : path);
        return INVALID_FILE_ATTRIBUTES;
    }
    return AttributesOf(info);
}

BOOL GetFileAttributesExW(LPCWSTR fileName, GET_FILEEX_INFO_LEVELS level, LPVOID information)
{
    if (level != GetFileExInfoStandard || information == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    const std::string path = LinuxPathOf(fileName);
    struct stat info {};
    if (path.empty()) return Fail(ERROR_PATH_NOT_FOUND);
    if (!StatOf(path, info)) return FailPath(errno, path);
    auto* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(information);
    data->dwFileAttributes = AttributesOf(info);
    data->ftCreationTime = FileTimeOf(info.st_ctim);
    data->ftLastAccessTime = FileTimeOf(info.st_atim);
    data->ftLastWriteTime = FileTimeOf(info.st_mtim);
    SplitSize(S_ISDIR(info.st_mode) ? 0 : static_cast<ULONGLONG>(info.st_size), data->nFileSizeHigh,
              data->nFileSizeLow);
    return TRUE;
}

BOOL SetFileAttributesW(LPCWSTR fileName, DWORD attributes)
{
    // Only the read-only attribute has a Linux meaning (the owner's write bit);
    // the others are accepted and not kept.
    const std::string path = LinuxPathOf(fileName);
    struct stat info {};
    if (path.empty()) return Fail(ERROR_PATH_NOT_FOUND);
    if (!StatOf(path, info)) return FailPath(errno, path);
    if (S_ISDIR(info.st_mode)) return TRUE;
    const mode_t writable = S_IWUSR | S_IWGRP | S_IWOTH;
    const mode_t mode = (attributes & FILE_ATTRIBUTE_READONLY) ? (info.st_mode & ~writable) : (info.st_mode | S_IWUSR);
    if ((mode & 07777) != (info.st_mode & 07777) && ::chmod(path.c_str(), mode & 07777) != 0) {
        return FailPath(errno, path);
    }
    return TRUE;
}

BOOL CopyFileW(LPCWSTR existingFileName, LPCWSTR newFileName, BOOL failIfExists)
{
    const HANDLE source = CreateFileW(existingFileName, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (source == INVALID_HANDLE_VALUE) return FALSE;
    const int in = FileDescriptorOf(source);
    struct stat info {};
    ::fstat(in, &info);
    const HANDLE target = CreateFileW(newFileName, GENERIC_WRITE, 0, nullptr, failIfExists ? CREATE_NEW : CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (target == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        CloseHandle(source);
        return Fail(error);
    }
    const int out = FileDescriptorOf(target);
    std::vector<char> buffer(1 << 16);
    DWORD error = ERROR_SUCCESS;
    for (;;) {
        const ssize_t n = posix::RetryOnEintr([&] { return ::read(in, buffer.data(), buffer.size()); });
        if (n < 0) {
            error = Win32FromErrno(errno);
            break;
        }
        if (n == 0) break;
        if (!posix::WriteAll(out, buffer.data(), static_cast<size_t>(n))) {
            error = Win32FromErrno(errno);
            break;
        }
    }
    if (error == ERROR_SUCCESS) {
        // The copy keeps the last-write time and the read-only attribute.
        const struct timespec times[2] = {info.st_atim, info.st_mtim};
        ::futimens(out, times);
        ::fchmod(out, info.st_mode & 07777);
    }
    CloseHandle(target);
    CloseHandle(source);
    if (error != ERROR_SUCCESS) {
        // No half copy stays behind.
        ::unlink(LinuxPathOf(newFileName).c_str());
        return Fail(error);
    }
    return TRUE;
}

BOOL MoveFileExW(LPCWSTR existingFileName, LPCWSTR newFileName, DWORD flags)
{
    if (flags & MOVEFILE_DELAY_UNTIL_REBOOT) return Fail(ERROR_NOT_SUPPORTED);
    const std::string from = LinuxPathOf(existingFileName);
    const std::string to = LinuxPathOf(newFileName);
    if (from.empty() || to.empty()) return Fail(ERROR_INVALID_PARAMETER);
    struct stat source {};
    if (!StatOf(from, source, false)) return FailPath(errno, from);
    const bool replace = (flags & MOVEFILE_REPLACE_EXISTING) != 0;
    struct stat target {};
    if (replace && StatOf(to, target, false) && !(target.st_dev == source.st_dev && target.st_ino == source.st_ino)) {
        // Replacing deletes the old target: the checks of a delete apply.
        if (S_ISDIR(target.st_mode) || IsReadOnlyFile(target)) return Fail(ERROR_ACCESS_DENIED);
        if (DeleteAccess(to).refused()) return Fail(ERROR_SHARING_VIOLATION);
    }
    int renameError = 0;
    if (RenameLinux(from, to, replace, renameError)) return TRUE;
    if (renameError != EXDEV) return FALSE;
    // Another file system: files are copied and the original deleted, when
    // the caller allows it; folders never move across.
    if (!(flags & MOVEFILE_COPY_ALLOWED) || S_ISDIR(source.st_mode)) return Fail(ERROR_NOT_SAME_DEVICE);
    if (!CopyFileW(existingFileName, newFileName, replace ? FALSE : TRUE)) {
        return GetLastError() == ERROR_FILE_EXISTS ? Fail(ERROR_ALREADY_EXISTS) : FALSE;
    }
    return DeleteLinuxFile(from);
}

BOOL MoveFileW(LPCWSTR existingFileName, LPCWSTR newFileName)
{
    return MoveFileExW(existingFileName, newFileName, MOVEFILE_COPY_ALLOWED);
}

BOOL DeleteFileW(LPCWSTR fileName)
{
    const std::string path = LinuxPathOf(fileName);
    if (path.empty()) return Fail(ERROR_PATH_NOT_FOUND);
    return DeleteLinuxFile(path);
}

BOOL CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES /*security*/)
{
    const std::string path = LinuxPathOf(pathName);
    if (path.empty()) return Fail(ERROR_PATH_NOT_FOUND);
    if (::mkdir(path.c_str(), 0777) != 0) return FailPath(errno, path);
    return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR pathName)
{
    const std::string path = LinuxPathOf(pathName);
    if (path.empty()) return Fail(ERROR_PATH_NOT_FOUND);
    if (::rmdir(path.c_str()) == 0) return TRUE;
    const int error = errno;
    if (error == ENOTDIR) {
        struct stat info {};
        if (StatOf(path, info)) return Fail(ERROR_DIRECTORY);
    }
    if (error == ENOTEMPTY || error == EEXIST) return Fail(ERROR_DIR_NOT_EMPTY);
    return FailPath(error, path);
}
