/*
 * Translates between the Win32 and the Linux view of files: paths, errors, times, attributes,
 * sizes and returned text. The file calls turn a Windows path into a Linux one here first, then
 * pass the errno of a failed call back through the error helpers, which set the thread's last
 * error. The helpers share no state of their own.
 */
#include "Platform/Files/FilePaths.h"

#include <cstring>

#include "Platform/Base/Machine.h"
#include "Platform/Base/Strings.h"

namespace platform {
namespace {

// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr ULONGLONG kEpochDifference = 116444736000000000ull;

}  // namespace

std::string LinuxPathOf(LPCWSTR path)
{
    if (path == nullptr) return {};
    const std::u16string_view native(path, WideLength(path));
    // A drive exists on every machine, even before anything was put on it.
    const bool drive = native.size() >= 2 && native[1] == u':' &&
                       ((native[0] >= u'a' && native[0] <= u'z') || (native[0] >= u'A' && native[0] <= u'Z'));
    // Setting bit 0x20 lowers an ASCII letter, so both "C:" and "c:" name the folder drive_c. This
    // comes before the translation, so that the drive's folder is there by then.
    if (drive) MachinePath(std::string("drive_") + static_cast<char>(native[0] | 0x20), true);
    return NativePath(native);
}

std::string_view LastPart(std::string_view path)
{
    // The result points into the caller's text, and is empty when the path ends in a separator.
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string ParentOf(const std::string& path)
{
    // Trailing slashes go first, so "/a/b/" gives "/a" and not "/a/b"; a lone "/" stays and is its
    // own parent.
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const size_t slash = trimmed.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return trimmed.substr(0, slash);
}

DWORD PathError(int error, const std::string& path)
{
    // Linux reports ENOENT for a missing file and a missing folder alike, while Win32 tells them
    // apart, so the parent is looked up.
    if (error == ENOENT) {
        struct stat info {};
        const std::string parent = ParentOf(path);
        if (::stat(parent.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return ERROR_FILE_NOT_FOUND;
        return ERROR_PATH_NOT_FOUND;
    }
    if (error == ENOTDIR) return ERROR_PATH_NOT_FOUND;
    if (error == EXDEV) return ERROR_NOT_SAME_DEVICE;
    return Win32FromErrno(error);
}

BOOL FailPath(int error, const std::string& path)
{
    SetLastError(PathError(error, path));
    return FALSE;
}

BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

FILETIME FileTimeOf(const struct timespec& time)
{
    const long long ticks = static_cast<long long>(time.tv_sec) * 10000000LL + time.tv_nsec / 100;
    // A time before 1601 becomes zero, as the unsigned result would otherwise wrap to a huge
    // value.
    const ULONGLONG value = ticks < -static_cast<long long>(kEpochDifference) ? 0 : ticks + kEpochDifference;
    return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

struct timespec TimeSpecOf(const FILETIME& time)
{
    const ULONGLONG value = (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    const long long ticks = static_cast<long long>(value) - static_cast<long long>(kEpochDifference);
    struct timespec out {};
    out.tv_sec = ticks / 10000000LL;
    long long rest = ticks % 10000000LL;
    // Division rounds toward zero, but tv_nsec must not be negative: -1 tick becomes second -1 and
    // 999999900 ns.
    if (rest < 0) {
        rest += 10000000LL;
        --out.tv_sec;
    }
    out.tv_nsec = rest * 100;
    return out;
}

DWORD AttributesOf(const struct stat& info)
{
    DWORD attributes = 0;
    if (S_ISDIR(info.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
    // The owner's write bit stands for the read-only attribute.
    if (!(info.st_mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;
    return attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
}

void SplitSize(ULONGLONG size, DWORD& high, DWORD& low)
{
    high = static_cast<DWORD>(size >> 32);
    low = static_cast<DWORD>(size);
}

DWORD ReturnText(std::u16string_view text, LPWSTR buffer, DWORD size)
{
    const size_t needed = text.size() + 1;
    // Sizes count characters. "abc" needs 4: with room for 4 it returns 3, with room for 3 it
    // returns 4 and leaves the buffer untouched.
    if (buffer == nullptr || needed > size) return static_cast<DWORD>(needed);
    std::memcpy(buffer, text.data(), text.size() * sizeof(WCHAR));
    buffer[text.size()] = 0;
    return static_cast<DWORD>(text.size());
}

}  // namespace platform
