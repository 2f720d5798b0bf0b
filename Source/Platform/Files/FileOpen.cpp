// CreateFileW: opens or creates a file with the Win32 dispositions, checks the
// share modes against every other open, and hands out a HANDLE.
#include <memory>

#include "Platform/Files/FileObject.h"
#include "Platform/Files/FilePaths.h"
#include "Platform/Files/ShareLock.h"

namespace platform {
namespace {

class FileOpener {
public:
    FileOpener(std::string path, DWORD access, DWORD share, DWORD disposition, DWORD flags)
        : path_(std::move(path)), access_(access), share_(share), disposition_(disposition), flags_(flags),
          rights_(RightsOfAccess(access, flags))
    {
    }

    ~FileOpener()
    {
        if (fd_ >= 0) ::close(fd_);
    }

    HANDLE open()
    {
        if (path_.empty()) return failed(ERROR_PATH_NOT_FOUND);
        if (disposition_ < CREATE_NEW || disposition_ > TRUNCATE_EXISTING) return failed(ERROR_INVALID_PARAMETER);
        if (disposition_ == TRUNCATE_EXISTING && !(rights_ & ShareRights::kWrite)) return failed(ERROR_INVALID_PARAMETER);
        if (const DWORD error = openDescriptor()) return failed(error);
        if (const DWORD error = checkKind()) return failed(error);
        if (const DWORD error = AcquireShare(fd_, rights_, share_)) return failed(error);
        if (const DWORD error = prepareContent()) return failed(error);
        auto object = std::make_shared<FileObject>(fd_, path_, rights_, flags_);
        fd_ = -1;  // owned by the object now
        const HANDLE handle = InsertHandle(std::move(object));
        const bool reportExisting =
            existed_ && (disposition_ == CREATE_ALWAYS || disposition_ == OPEN_ALWAYS);
        SetLastError(reportExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
        return handle;
    }

private:
    HANDLE failed(DWORD error)
    {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }

    // Descriptors are opened for reading and writing whenever the open may
    // write, so that the share locks (which need a readable descriptor) can be
    // taken; the rights granted are kept by the file object and checked there.
    int openMode() const
    {
        int mode = (rights_ & ShareRights::kWrite) ? O_RDWR : O_RDONLY;
        // An append-only open writes at the end whatever the position.
        if ((access_ & FILE_APPEND_DATA) && !(access_ & (FILE_WRITE_DATA | GENERIC_WRITE | GENERIC_ALL))) {
            mode |= O_APPEND;
        }
        return mode | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    }

    int tryOpen(int extra)
    {
        int fd = ::open(path_.c_str(), openMode() | extra, 0666);
        if (fd < 0 && errno == EACCES && (openMode() & O_ACCMODE) == O_RDWR && !(rights_ & ShareRights::kRead)) {
            // A file that may be written but not read: open it write-only; its
            // share modes then cannot be recorded.
            fd = ::open(path_.c_str(), ((openMode() & ~O_ACCMODE) | O_WRONLY) | extra, 0666);
        }
        return fd;
    }

    // Tells an existing file from a new one without a race: open the existing
    // file first, create exclusively when there is none, and start over when
    // another process created it in between.
    DWORD openDescriptor()
    {
        const bool mayCreate = disposition_ == CREATE_NEW || disposition_ == CREATE_ALWAYS || disposition_ == OPEN_ALWAYS;
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (disposition_ != CREATE_NEW) {
                fd_ = tryOpen(0);
                if (fd_ >= 0) {
                    existed_ = true;
                    return ERROR_SUCCESS;
                }
                if (errno != ENOENT || !mayCreate) return openError(errno);
            }
            fd_ = tryOpen(O_CREAT | O_EXCL);
            if (fd_ >= 0) {
                existed_ = false;
                return ERROR_SUCCESS;
            }
            if (errno == EEXIST) {
                if (disposition_ == CREATE_NEW) return ERROR_FILE_EXISTS;
                continue;
            }
            return openError(errno);
        }
        return ERROR_SHARING_VIOLATION;
    }

    DWORD openError(int error) const
    {
        // Opening a folder as a file is refused with access denied, as on Windows.
        if (error == EISDIR) return ERROR_ACCESS_DENIED;
        return PathError(error, path_);
    }

    DWORD checkKind()
    {
        struct stat info {};
        if (::fstat(fd_, &info) != 0) return Win32FromErrno(errno);
        if (S_ISDIR(info.st_mode)) return ERROR_ACCESS_DENIED;
        // The read-only attribute (no owner write bit) refuses writing and
        // deleting to everyone, the super-user included, as Windows does.
        if (existed_ && !(info.st_mode & S_IWUSR) && (rights_ & (ShareRights::kWrite | ShareRights::kDelete))) {
            return ERROR_ACCESS_DENIED;
        }
        return ERROR_SUCCESS;
    }

    // After the share check, so that an open that is refused changes nothing.
    DWORD prepareContent()
    {
        if (existed_ && (disposition_ == CREATE_ALWAYS || disposition_ == TRUNCATE_EXISTING)) {
            if (::ftruncate(fd_, 0) != 0) return Win32FromErrno(errno);
        }
        if (!existed_ && (flags_ & FILE_ATTRIBUTE_READONLY)) {
            struct stat info {};
            if (::fstat(fd_, &info) == 0) ::fchmod(fd_, info.st_mode & ~(S_IWUSR | S_IWGRP | S_IWOTH));
        }
        // The descriptor was opened non-blocking only so that opening a FIFO
        // never hangs; reads and writes block as Win32 synchronous I/O does.
        // F_SETFL changes only the status flags (O_APPEND, O_NONBLOCK...), so
        // the open's own flags without O_NONBLOCK are the status wanted.
        ::fcntl(fd_, F_SETFL, openMode() & ~O_NONBLOCK);
        return ERROR_SUCCESS;
    }

    std::string path_;
    DWORD access_;
    DWORD share_;
    DWORD disposition_;
    DWORD flags_;
    DWORD rights_;
    int fd_ = -1;
    bool existed_ = false;
};

}  // namespace
}  // namespace platform

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES /*security*/,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE /*templateFile*/)
{
    platform::FileOpener opener(platform::LinuxPathOf(fileName), desiredAccess, shareMode, creationDisposition,
                                flagsAndAttributes);
    return opener.open();
}
