/*
 * Translates errno values into the Win32 error numbers that the rest of the platform reports. File
 * errors become ERROR_ codes and most connection errors keep their Winsock counterparts, so
 * several errno values can share one result and the mapping cannot be reversed.
 */
#include "Platform/Internal/Unix.h"

namespace platform {

DWORD Win32FromErrno(int error)
{
    switch (error) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENOSPC: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    // Windows also answers access denied when a directory is opened as if it were a file.
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EBUSY: return ERROR_BUSY;
    case EWOULDBLOCK: return ERROR_SHARING_VIOLATION;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNRESET: return WSAECONNRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case ENOTCONN: return WSAENOTCONN;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    case ENOSYS:
    case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
    case EXDEV: return ERROR_NOT_SUPPORTED;
    case EIO: return ERROR_READ_FAULT;
    // An unlisted errno still comes back as a failure; only 0 maps to ERROR_SUCCESS.
    default: return ERROR_INVALID_FUNCTION;
    }
}

}  // namespace platform
