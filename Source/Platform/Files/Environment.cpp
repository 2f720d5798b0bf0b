// The process environment with Windows manners: names without regard to case,
// %NAME% expansion, and the machine's well-known folders under the machine root
// when the environment does not name them.
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

#include "Platform/Base/Machine.h"
#include "Platform/Base/Strings.h"
#include "Platform/Files/FilePaths.h"

extern char** environ;

namespace platform {
namespace {

std::mutex& EnvironmentLock()
{
    static std::mutex lock;
    return lock;
}

// Folders that every Windows machine has, as Linux folders under the machine's
// drive C (created on first use, as they exist on Windows).
std::optional<std::string> WellKnownFolder(const std::u16string& upperName)
{
    struct Folder {
        const char16_t* name;
        const char* relative;
    };
    static const Folder kFolders[] = {
        {u"SYSTEMROOT", "drive_c/Windows"},
        {u"WINDIR", "drive_c/Windows"},
        {u"SYSTEMDRIVE", "drive_c"},
        {u"PROGRAMFILES", "drive_c/Program Files"},
        {u"PROGRAMFILES(X86)", "drive_c/Program Files"},
        {u"PROGRAMW6432", "drive_c/Program Files"},
        {u"COMMONPROGRAMFILES", "drive_c/Program Files/Common Files"},
        {u"COMMONPROGRAMFILES(X86)", "drive_c/Program Files/Common Files"},
        {u"PROGRAMDATA", "drive_c/ProgramData"},
        {u"ALLUSERSPROFILE", "drive_c/ProgramData"},
    };
    if (upperName == u"TEMP" || upperName == u"TMP") return TempFolder();
    for (const auto& folder : kFolders) {
        if (upperName == folder.name) return MachinePath(folder.relative, true);
    }
    return std::nullopt;
}

// The names in the environment that equal `name` without regard to case.
std::vector<std::string> MatchingNames(const std::u16string& name)
{
    std::vector<std::string> names;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const size_t equals = text.find('=');
        if (equals == std::string_view::npos || equals == 0) continue;
        const std::string candidate(text.substr(0, equals));
        if (WideCompareNoCase(Widen(candidate), name) == 0) names.push_back(candidate);
    }
    return names;
}

// Caller holds the environment lock.
std::optional<std::u16string> LookupLocked(const std::u16string& name)
{
    if (name.empty()) return std::nullopt;
    const std::string narrow = Narrow(name);
    if (const char* exact = std::getenv(narrow.c_str())) return Widen(exact);
    for (const auto& other : MatchingNames(name)) {
        if (const char* value = std::getenv(other.c_str())) return Widen(value);
    }
    if (auto folder = WellKnownFolder(WideUpper(name))) return Widen(*folder);
    return std::nullopt;
}

std::u16string Expand(std::u16string_view source)
{
    std::u16string out;
    size_t i = 0;
    while (i < source.size()) {
        const size_t open = source.find(u'%', i);
        if (open == std::u16string_view::npos) {
            out.append(source.substr(i));
            break;
        }
        out.append(source.substr(i, open - i));
        const size_t close = source.find(u'%', open + 1);
        if (close == std::u16string_view::npos) {
            out.append(source.substr(open));
            break;
        }
        const std::u16string name(source.substr(open + 1, close - open - 1));
        if (auto value = LookupLocked(name)) {
            out.append(*value);
            i = close + 1;
        } else {
            // An unknown name stays as written; its closing '%' may open the
            // next name, as on Windows.
            out.append(source.substr(open, close - open));
            i = close;
        }
    }
    return out;
}

}  // namespace
}  // namespace platform

using namespace platform;

DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size)
{
    if (source == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string expanded;
    {
        std::lock_guard<std::mutex> guard(EnvironmentLock());
        expanded = Expand(std::u16string_view(source, WideLength(source)));
    }
    // The count always includes the terminator, whether or not it fitted.
    const DWORD needed = static_cast<DWORD>(expanded.size() + 1);
    if (destination != nullptr && needed <= size) ReturnText(expanded, destination, size);
    return needed;
}

DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size)
{
    if (name == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::optional<std::u16string> value;
    {
        std::lock_guard<std::mutex> guard(EnvironmentLock());
        value = LookupLocked(std::u16string(name, WideLength(name)));
    }
    if (!value) {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    SetLastError(ERROR_SUCCESS);
    return ReturnText(*value, buffer, size);
}

BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value)
{
    if (name == nullptr || *name == 0) return Fail(ERROR_INVALID_PARAMETER);
    const std::u16string wideName(name, WideLength(name));
    if (wideName.find(u'=') != std::u16string::npos) return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> guard(EnvironmentLock());
    // One variable per name whatever its case: the old spellings go.
    for (const auto& other : MatchingNames(wideName)) ::unsetenv(other.c_str());
    if (value == nullptr) return TRUE;
    const std::string narrowValue = Narrow(std::u16string_view(value, WideLength(value)));
    if (::setenv(Narrow(wideName).c_str(), narrowValue.c_str(), 1) != 0) return Fail(Win32FromErrno(errno));
    return TRUE;
}
