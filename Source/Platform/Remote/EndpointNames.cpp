/*
 * Builds the names under which processes announce themselves to each other, and takes such names
 * apart again into account and pid. NewEndpointName yields a socket path when the account's own
 * folder passes OwnedAlone, and otherwise a "client:" name that nobody can connect to.
 * ParseEndpointName accepts both forms, so the two functions must change together. The server
 * accounts are derived from who owns the registry file or the machine root.
 */
#include "Platform/Remote/EndpointNames.h"

#include <sys/random.h>

#include <algorithm>
#include <cstdio>

#include "Platform/Base/Machine.h"
#include "Platform/Internal/Unix.h"
#include "Platform/Registry/Registry.h"

namespace platform::remote {
namespace {

constexpr const char* kClientOnlyPrefix = "client:";

// Moves `at` past the number and its `end` character, ready for the next field; `value` is written
// only on success. Ten digits cannot overflow the 64-bit sum, so 4294967296 is caught by the range
// check, and an eleventh digit fails as a wrong `end`.
bool ParseNumber(const std::string& text, size_t& at, char end, uint32_t& value)
{
    const size_t start = at;
    uint64_t number = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 10) {
        number = number * 10 + static_cast<uint64_t>(text[at] - '0');
        ++at;
    }
    if (at == start || at >= text.size() || text[at] != end || number > UINT32_MAX) return false;
    value = static_cast<uint32_t>(number);
    ++at;
    return true;
}

// Needs `at` within the text, or the unsigned subtraction wraps; callers ensure it by parsing the
// numbers first.
bool IsTag(const std::string& text, size_t at)
{
    return text.size() - at == 16 &&
           std::all_of(text.begin() + static_cast<std::ptrdiff_t>(at), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

bool OwnedAlone(const std::string& folder, uint32_t uid)
{
    // lstat, so that a symbolic link put in the folder's place fails the directory test instead of
    // being followed.
    struct stat info {};
    return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == uid &&
           (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string RandomTag()
{
    uint64_t value = 0;
    while (getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value) && errno == EINTR) {
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

std::string ComRuntimeFolder()
{
    const std::string folder = MachinePath("com", true);
    // A folder left open to every account by an older layout is closed again
    // by its owner; nobody else may add names beside the accounts' folders.
    struct stat info {};
    if (::lstat(folder.c_str(), &info) == 0 && info.st_uid == ::geteuid() && (info.st_mode & 07022) != 0)
        ::chmod(folder.c_str(), 0755);
    return folder;
}

std::string AccountFolder(uint32_t uid, bool create)
{
    const std::string folder = ComRuntimeFolder() + "/" + std::to_string(uid);
    // The result is ignored because the folder usually exists already; OwnedAlone decides whether
    // it can be used.
    if (create && uid == ::geteuid()) ::mkdir(folder.c_str(), 0755);
    return OwnedAlone(folder, uid) ? folder : std::string();
}

std::string NewEndpointName(bool& listenable)
{
    const uint32_t uid = ::geteuid();
    const std::string folder = AccountFolder(uid, true);
    const std::string process = std::to_string(::getpid()) + "." + RandomTag();
    listenable = !folder.empty();
    if (listenable) return folder + "/" + process;
    return kClientOnlyPrefix + std::to_string(uid) + "." + process;
}

// On false the outputs may be partly written, so callers must not use them. With uid 1000 and pid
// 42, the forms are "client:1000.42.<tag>" and "<folder>/1000/42.<tag>".
bool ParseEndpointName(const std::string& endpoint, uint32_t& uid, uint32_t& pid, bool& listenable)
{
    const std::string clientOnly = kClientOnlyPrefix;
    size_t at = 0;
    if (endpoint.compare(0, clientOnly.size(), clientOnly) == 0) {
        listenable = false;
        at = clientOnly.size();
        return ParseNumber(endpoint, at, '.', uid) && ParseNumber(endpoint, at, '.', pid) && IsTag(endpoint, at);
    }
    const std::string folder = ComRuntimeFolder() + "/";
    if (endpoint.compare(0, folder.size(), folder) != 0) return false;
    listenable = true;
    at = folder.size();
    return ParseNumber(endpoint, at, '/', uid) && ParseNumber(endpoint, at, '.', pid) && IsTag(endpoint, at);
}

std::vector<uint32_t> ServerAccounts()
{
    struct stat info {};
    uint32_t owner = 0;
    // The machine root is asked only when the registry file cannot be read; if both fail, root
    // alone remains.
    if (::stat(RegistryFilePath().c_str(), &info) == 0 || ::stat(MachineRoot().c_str(), &info) == 0)
        owner = info.st_uid;
    if (owner == 0) return {0};
    return {owner, 0};
}

bool IsServerAccount(uint32_t uid)
{
    const std::vector<uint32_t> accounts = ServerAccounts();
    return std::find(accounts.begin(), accounts.end(), uid) != accounts.end();
}

}  // namespace platform::remote
