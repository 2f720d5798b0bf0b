// The temporary folder and temporary names, the current folder and full paths.
#include <atomic>
#include <cstdio>
#include <ctime>
#include <vector>

#include "Platform/Base/Machine.h"
#include "Platform/Base/Strings.h"
#include "Platform/Files/FilePaths.h"

namespace platform {
namespace {

// Returns an empty string on failure. Only ERANGE, a buffer too small for the path, is retried,
// with 4096 bytes growing to 8192 and so on.
std::string CurrentFolder()
{
    std::vector<char> buffer(4096);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) return {};
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

// Resolves "." and ".." by name, as Windows does, without touching the disk.
std::string Normalise(const std::string& absolute)
{
    std::vector<std::string> parts;
    size_t start = 0;
    // The bound includes the size itself, so start can rest just past a final '/' and read one
    // last empty part. For "/a/./b/../c" the parts left are "a" and "c", giving "/a/c".
    while (start <= absolute.size()) {
        const size_t end = std::min(absolute.find('/', start), absolute.size());
        const std::string part = absolute.substr(start, end - start);
        if (part == "..") {
            // At the root there is nothing to drop, so "/../x" becomes "/x".
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    // "/a/.." leaves no parts and would otherwise come out as an empty string. Returning here also
    // means back() below never sees an empty path.
    if (parts.empty()) return std::string(1, '/');
    std::string out;
    for (const auto& part : parts) {
        out.push_back('/');
        out.append(part);
    }
    // A final '/' is kept, which lets GetFullPathNameW see that the path has no file part.
    if (absolute.back() == '/') out.push_back('/');
    return out;
}

// Each process starts its own walk through the 16-bit unique numbers, so that
// processes creating names in one folder seldom meet.
UINT NextUnique()
{
    static std::atomic<UINT> next{static_cast<UINT>(::getpid()) * 7919u + static_cast<UINT>(std::time(nullptr))};
    UINT value;
    do {
        // Zero is skipped when the low 16 bits wrap, because GetTempFileNameW returns 0 for
        // failure.
        value = next.fetch_add(1) & 0xFFFFu;
    } while (value == 0);
    return value;
}

}  // namespace

std::string TempFolder() { return MachinePath("temp", true); }

}  // namespace platform

using namespace platform;

DWORD GetTempPathW(DWORD bufferLength, LPWSTR buffer)
{
    const std::string folder = TempFolder();
    if (!MakeFolders(folder)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    return ReturnText(Widen(folder + "/"), buffer, bufferLength);
}

UINT GetTempFileNameW(LPCWSTR pathName, LPCWSTR prefix, UINT unique, LPWSTR tempFileName)
{
    if (pathName == nullptr || tempFileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string folder(pathName, WideLength(pathName));
    struct stat info {};
    const std::string linuxFolder = LinuxPathOf(pathName);
    if (::stat(linuxFolder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        SetLastError(ERROR_DIRECTORY);
        return 0;
    }
    // The name keeps the caller's separators: a caller that speaks '\' gets '\'.
    if (!folder.empty() && folder.back() != u'\\' && folder.back() != u'/') {
        // A path that mixes both separators, or has neither, gets '/'; only one written purely
        // with '\' gets '\'.
        const bool backslashes = folder.find(u'\\') != std::u16string::npos && folder.find(u'/') == std::u16string::npos;
        folder.push_back(backslashes ? u'\\' : u'/');
    }
    // At most three characters of the prefix are used: "backup" gives "bac".
    const std::u16string head = prefix == nullptr ? u"" : std::u16string(prefix, std::min<size_t>(WideLength(prefix), 3));
    const auto nameOf = [&](UINT number) {
        char digits[16];
        // Only the low 16 bits count, padded to four digits: 0x2A gives "002A.TMP" and 0x12345
        // gives "2345.TMP".
        std::snprintf(digits, sizeof digits, "%04X.TMP", number & 0xFFFFu);
        return folder + head + Widen(digits);
    };
    const auto give = [&](const std::u16string& name, UINT number) -> UINT {
        // The caller passes no buffer size, so tempFileName must have room for MAX_PATH
        // characters, terminator included.
        if (name.size() >= MAX_PATH) {
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return 0;
        }
        ReturnText(name, tempFileName, MAX_PATH);
        SetLastError(ERROR_SUCCESS);
        return number;
    };
    // With a number given, the name is only composed; no file is created or looked for.
    if (unique != 0) return give(nameOf(unique), unique & 0xFFFFu);
    // Without a number given, find one whose file does not exist yet and
    // create it, so that the name stays this caller's.
    for (UINT attempt = 0; attempt < 0xFFFFu; ++attempt) {
        const UINT number = NextUnique();
        const std::u16string name = nameOf(number);
        // An overlong name is refused before the open, so no file is left behind whose name the
        // caller never learns.
        if (name.size() >= MAX_PATH) return give(name, number);
        // O_EXCL makes the existence check and the creation one step: of two processes trying the
        // same name, one gets EEXIST and moves on to its next number.
        const int fd = ::open(NativePath(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return give(name, number);
        }
        // Other errors, such as a folder without write permission, would most likely meet the next
        // number too, so they end the search.
        if (errno != EEXIST) {
            SetLastError(PathError(errno, NativePath(name)));
            return 0;
        }
    }
    SetLastError(ERROR_FILE_EXISTS);
    return 0;
}

DWORD GetCurrentDirectoryW(DWORD bufferLength, LPWSTR buffer)
{
    const std::string folder = CurrentFolder();
    if (folder.empty()) {
        SetLastErrorFromErrno();
        return 0;
    }
    return ReturnText(Widen(folder), buffer, bufferLength);
}

BOOL SetCurrentDirectoryW(LPCWSTR pathName)
{
    const std::string path = LinuxPathOf(pathName);
    if (path.empty()) return Fail(ERROR_INVALID_PARAMETER);
    if (::chdir(path.c_str()) != 0) {
        // errno is saved because the stat below can overwrite it.
        const int error = errno;
        struct stat info {};
        // ENOTDIR can mean the path itself or a part on the way is not a folder. If stat finds the
        // path, it is the path itself.
        if (error == ENOTDIR && ::stat(path.c_str(), &info) == 0) return Fail(ERROR_DIRECTORY);
        return FailPath(error, path);
    }
    return TRUE;
}

DWORD GetFullPathNameW(LPCWSTR fileName, DWORD bufferLength, LPWSTR buffer, LPWSTR* filePart)
{
    std::string path = LinuxPathOf(fileName);
    if (path.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (path.front() != '/') path = CurrentFolder() + "/" + path;
    const std::u16string full = Widen(Normalise(path));
    const DWORD result = ReturnText(full, buffer, bufferLength);
    // ReturnText returns exactly the length only when it copied the text; a short buffer yields a
    // larger number, and filePart is then left untouched.
    if (result == full.size() && filePart != nullptr) {
        // For "/a/b.txt" the last slash is at 2, so filePart points at buffer + 3; a path ending
        // in '/' gives null.
        const size_t slash = full.find_last_of(u'/');
        *filePart = slash + 1 < full.size() ? buffer + slash + 1 : nullptr;
    }
    return result;
}
