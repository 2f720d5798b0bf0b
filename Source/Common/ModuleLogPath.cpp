/*
 * Derives a log path from the running program's path by cutting a known extension and appending
 * the suffix. MakeModuleLogPath asks the system for the path and MakeLogPathFrom does the text
 * work.
 */
#include "Common/ModuleLogPath.h"

#include <vector>

namespace {
// Linux paths may be longer than MAX_PATH; a truncated path would put the log
// somewhere else, so it is refused.
constexpr DWORD kModulePathChars = 4096;
}  // namespace

const WCHAR* const kModuleExtensions[3] = {u".EXE", u".DLL", u".SO"};

// Returns 0 when the suffix was cut, 1 when the ending differs and -1 when the path is too short;
// only 0 changes the path.
int CutSuffixNoCase(std::u16string& path, const std::u16string& suffix)
{
    if (path.size() < suffix.size()) return -1;
    std::u16string tail = path.substr(path.size() - suffix.size());
    if (lstrcmpiW(tail.c_str(), suffix.c_str()) != 0) return 1;
    path.resize(path.size() - suffix.size());
    return 0;
}

HRESULT MakeLogPathFrom(const std::u16string& programPath, LPCWSTR suffix, std::u16string& out)
{
    if (programPath.empty()) return E_FAIL;
    std::u16string path = programPath;
    for (const WCHAR* extension : kModuleExtensions) {
        // Stops after one cut, so "a.dll.exe" becomes "a.dll".
        if (CutSuffixNoCase(path, extension) == 0) break;
    }
    out = path + (suffix != nullptr ? suffix : u"");
    return S_OK;
}

HRESULT MakeModuleLogPath(std::u16string& out, LPCWSTR suffix)
{
    std::vector<WCHAR> module(kModulePathChars + 1, 0);
    SetLastError(0);
    DWORD length = GetModuleFileNameW(nullptr, module.data(), kModulePathChars);
    DWORD error = GetLastError();
    // A truncated path is reported by a length equal to the size passed.
    if (length >= kModulePathChars) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    // A zero length without an error goes on to MakeLogPathFrom, which answers the empty path with
    // E_FAIL.
    if (length == 0 && error != 0) return HRESULT_FROM_WIN32(error);
    return MakeLogPathFrom(std::u16string(module.data(), length), suffix, out);
}
