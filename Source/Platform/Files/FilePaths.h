// Helpers that the file calls share: native paths, the Win32 error of a failed
// path operation, times and attributes from stat, and the Win32 rule for
// handing a text back in a caller's buffer. Internal: includes OS headers.
#pragma once

#include <string>
#include <string_view>

#include "Platform/Files/Files.h"
#include "Platform/Internal/Unix.h"

namespace platform {

// The Linux path of a native path; empty for null.
std::string LinuxPathOf(LPCWSTR path);

// The Win32 error for errno after an operation on `path`: a missing file in an
// existing folder is ERROR_FILE_NOT_FOUND, a missing folder on the way
// ERROR_PATH_NOT_FOUND, as on Windows.
DWORD PathError(int error, const std::string& path);
// Sets it as the last error and returns FALSE.
BOOL FailPath(int error, const std::string& path);
BOOL Fail(DWORD error);

FILETIME FileTimeOf(const struct timespec& time);
struct timespec TimeSpecOf(const FILETIME& time);
DWORD AttributesOf(const struct stat& info);
void SplitSize(ULONGLONG size, DWORD& high, DWORD& low);

// Copies `text` and its terminator into `buffer` when it fits in `size`
// characters and returns its length; otherwise returns the size needed,
// terminator included, and leaves the buffer alone.
DWORD ReturnText(std::u16string_view text, LPWSTR buffer, DWORD size);

// The temporary folder under the machine root (created), without a trailing '/'.
std::string TempFolder();

// The last part of a path ('/' or '\' separated).
std::string_view LastPart(std::string_view path);
std::string ParentOf(const std::string& path);

}  // namespace platform
