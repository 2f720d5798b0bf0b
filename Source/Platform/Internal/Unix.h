// The one place where the platform's sources meet the OS headers and where
// errno becomes a Win32 error number. Public headers never include this.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

#include "Platform/Base/Errors.h"
#include "Platform/Base/LastError.h"

namespace platform {

DWORD Win32FromErrno(int error);
// Sets the thread's last error from errno and returns it.
inline DWORD SetLastErrorFromErrno()
{
    const DWORD error = Win32FromErrno(errno);
    SetLastError(error);
    return error;
}

}  // namespace platform
