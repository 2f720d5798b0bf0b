/*
 * Finds the folder that stands for the machine, maps Windows-style paths into it, and answers
 * questions about the computer's name. Path mapping asks MachineRoot each time a drive letter is
 * found, which reads the environment and tries to create the root. The name functions all start
 * from HostName and differ in how they shorten and compare it.
 */
#include "Platform/Base/Machine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "Platform/Base/Errors.h"
#include "Platform/Base/LastError.h"
#include "Platform/Base/Strings.h"

namespace platform {

bool MakeFolders(const std::string& path)
{
    if (path.empty()) return false;
    // Nearly always the folder is there already (the machine root and the
    // drives are made sure of on every path mapped): one stat then.
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return true;
    std::string partial;
    partial.reserve(path.size());
    for (size_t i = 0; i < path.size(); ++i) {
        partial.push_back(path[i]);
        // Each slash after the first character, and the end of the path, completes one level:
        // "/a/b" makes "/a/" and then "/a/b".
        if ((path[i] == '/' && i > 0) || i + 1 == path.size()) {
            if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
        }
    }
    // EEXIST is also reported when a plain file has the name, so only this second stat proves that
    // a folder is there.
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string MachineRoot()
{
    std::string root;
    // A variable that is set but empty counts as unset, and the next choice is tried.
    if (const char* given = std::getenv("PLATFORM_ROOT"); given != nullptr && *given != 0) {
        root = given;
    } else if (::geteuid() == 0) {
        root = "/var/lib/platform";
    } else if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && *state != 0) {
        root = std::string(state) + "/platform";
    } else {
        const char* home = std::getenv("HOME");
        root = std::string(home != nullptr ? home : "/tmp") + "/.local/state/platform";
    }
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    MakeFolders(root);
    return root;
}

std::string MachinePath(std::string_view relative, bool createFolder)
{
    std::string path = MachineRoot();
    if (!relative.empty()) {
        path.push_back('/');
        path.append(relative);
    }
    if (createFolder) MakeFolders(path);
    return path;
}

// "C:\Data\x.txt" becomes drive_c/Data/x.txt under the root. Slashes after the colon are dropped,
// so "c:x" and "c:/x" give the same path, and "c:" alone gives the drive folder itself. Without a
// drive letter only the separators change.
std::string NativePath(std::string_view path)
{
    std::string out(path);
    for (char& c : out) {
        if (c == '\\') c = '/';
    }
    const bool drive = out.size() >= 2 && out[1] == ':' &&
                       ((out[0] >= 'a' && out[0] <= 'z') || (out[0] >= 'A' && out[0] <= 'Z'));
    if (drive) {
        // Setting bit 0x20 lowers an ASCII letter, as 'C' (0x43) to 'c' (0x63); the drive test has
        // already ruled out other characters.
        const char letter = static_cast<char>(out[0] | 0x20);
        std::string rest = out.substr(2);
        while (!rest.empty() && rest.front() == '/') rest.erase(rest.begin());
        std::string mapped = MachineRoot() + "/drive_" + letter;
        if (!rest.empty()) mapped += "/" + rest;
        return mapped;
    }
    return out;
}

std::string NativePath(std::u16string_view path) { return NativePath(Narrow(path)); }

namespace {

std::u16string HostName()
{
    char host[256] = {};
    // One byte is held back so that the zeroed array still ends in NUL if a long name is cut
    // without a terminator.
    if (::gethostname(host, sizeof host - 1) != 0) return {};
    return Widen(host);
}

}  // namespace

// The cut at the dot comes before the cut to 15: "web-server-number-1.example" gives
// "WEB-SERVER-NUMB". The result is empty when the host name cannot be read.
std::u16string ComputerName()
{
    std::u16string name = HostName();
    const size_t dot = name.find(u'.');
    if (dot != std::u16string::npos) name.resize(dot);
    if (name.size() > MAX_COMPUTERNAME_LENGTH) name.resize(MAX_COMPUTERNAME_LENGTH);
    return WideUpper(name);
}

bool IsThisComputer(std::u16string_view name)
{
    if (name.empty() || name == u"." || name == u"127.0.0.1" || WideCompareNoCase(name, u"localhost") == 0) return true;
    const std::u16string full = HostName();
    if (full.empty()) return false;
    if (WideCompareNoCase(name, full) == 0 || WideCompareNoCase(name, ComputerName()) == 0) return true;
    // The short name matches too ("ubra" for "ubra.example").
    const size_t dot = full.find(u'.');
    // Needed beside the ComputerName test, because a first label longer than 15 characters is
    // truncated there and would not match in full.
    return dot != std::u16string::npos && WideCompareNoCase(name, full.substr(0, dot)) == 0;
}

}  // namespace platform

BOOL GetComputerNameW(LPWSTR buffer, LPDWORD size)
{
    if (!size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::u16string name = platform::ComputerName();
    // A size equal to the name's length is still too small, as the terminator needs a place: a
    // name of 4 characters needs 5, and success then reports 4.
    if (!buffer || *size <= name.size()) {
        *size = static_cast<DWORD>(name.size() + 1);
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return FALSE;
    }
    name.copy(buffer, name.size());
    buffer[name.size()] = 0;
    *size = static_cast<DWORD>(name.size());
    return TRUE;
}
