/*
 * Builds the set of user and group ids that may call the service. Build starts with the process's
 * own ids, adds uid 0 and those administrator groups that the system knows, then the accounts that
 * ReadSetting takes from the registry, resolved by LookupUser or LookupGroup. An entry that cannot
 * be resolved is passed over and the rest still count.
 */
#include "Kernel/Watchdog/Watchdog/ServiceAccessList.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "Platform/Base/MultiString.h"

namespace {

// The groups that stand for the local Administrators group.
constexpr const char* kAdministratorGroups[] = {"root", "sudo", "wheel", "admin"};
constexpr uint32_t kLocalSystemUid = 0;

bool ParseId(const std::string& text, uint32_t& id)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 10) return false;
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    // The highest id taken is 4294967294. The next one, 4294967295, is -1 as a 32-bit id, which
    // POSIX calls use for no id.
    if (value > 0xFFFFFFFEull) return false;
    id = static_cast<uint32_t>(value);
    return true;
}

bool LookupUser(const std::string& name, uint32_t& uid)
{
    // Digits are taken as an id before any name is looked up, so "1000" means uid 1000 even if no
    // such account exists.
    if (ParseId(name, uid)) return true;
    const passwd* user = getpwnam(name.c_str());
    if (!user) return false;
    uid = static_cast<uint32_t>(user->pw_uid);
    return true;
}

bool LookupGroup(const std::string& name, uint32_t& gid)
{
    if (ParseId(name, gid)) return true;
    const group* found = getgrnam(name.c_str());
    if (!found) return false;
    gid = static_cast<uint32_t>(found->gr_gid);
    return true;
}

void AddOnce(std::vector<uint32_t>& ids, uint32_t id)
{
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
}

}  // namespace

std::vector<std::u16string> ServiceAccessList::ReadSetting(LPCWSTR valueName)
{
    std::vector<std::u16string> entries;
    platform::ScopedKey opened;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ, opened.out()) != ERROR_SUCCESS) return entries;
    const HKEY key = opened.get();
    DWORD type = 0;
    DWORD bytes = 0;
    // The first query asks only for type and size. A value of another type, or one above 64 KB,
    // counts as an empty list.
    if (RegQueryValueExW(key, valueName, nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS && type == REG_MULTI_SZ &&
        bytes <= 64 * 1024) {
        std::u16string data(bytes / sizeof(WCHAR), u'\0');
        if (RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &bytes) ==
            ERROR_SUCCESS) {
            // The second query reports the bytes it really wrote, which may be fewer if the value
            // shrank in between.
            data.resize(bytes / sizeof(WCHAR));
            entries = platform::SplitMultiString(data);
        }
    }
    return entries;
}

platform::ComSecurityDescriptor ServiceAccessList::Build()
{
    platform::ComSecurityDescriptor access;
    // Threads share the process's credentials here: its effective user and
    // group own the descriptor.
    access.ownerUid = static_cast<uint32_t>(geteuid());
    access.ownerGid = static_cast<uint32_t>(getegid());
    AddOnce(access.allowedUids, kLocalSystemUid);
    for (const char* name : kAdministratorGroups) {
        uint32_t gid = 0;
        if (LookupGroup(name, gid)) AddOnce(access.allowedGids, gid);
    }
    for (const std::u16string& entry : ReadSetting(kAdmitUsers)) {
        uint32_t uid = 0;
        if (LookupUser(platform::Narrow(entry), uid)) AddOnce(access.allowedUids, uid);
    }
    for (const std::u16string& entry : ReadSetting(kAdmitGroups)) {
        uint32_t gid = 0;
        if (LookupGroup(platform::Narrow(entry), gid)) AddOnce(access.allowedGids, gid);
    }
    return access;
}
