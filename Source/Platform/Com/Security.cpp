// CoInitializeSecurity: once per process; the access list is recorded for the
// transport that checks callers from other processes.
#include "Platform/Internal/Unix.h"

#include <algorithm>
#include <mutex>

#include "Platform/Com/ComApi.h"

namespace {

std::mutex g_lock;

// Never destroyed: the endpoint's thread admits callers by it and may still
// accept one while the process ends.
platform::ComSecuritySettings& Settings()
{
    static auto* settings = new platform::ComSecuritySettings;
    return *settings;
}

// Without a descriptor only this process's own user and root may call in:
// nobody else is admitted unless the program says so.
platform::ComSecurityDescriptor DefaultAccess()
{
    platform::ComSecurityDescriptor access;
    access.ownerUid = static_cast<uint32_t>(getuid());
    access.ownerGid = static_cast<uint32_t>(getgid());
    access.allowedUids = {access.ownerUid, 0u};
    return access;
}

}  // namespace

bool platform::ComSecurityDescriptor::admits(uint32_t uid, const std::vector<uint32_t>& gids) const
{
    if (uid == ownerUid) return true;
    if (std::find(allowedUids.begin(), allowedUids.end(), uid) != allowedUids.end()) return true;
    for (uint32_t gid : gids) {
        if (std::find(allowedGids.begin(), allowedGids.end(), gid) != allowedGids.end()) return true;
    }
    return false;
}

HRESULT CoInitializeSecurity(PSECURITY_DESCRIPTOR securityDescriptor, LONG authServiceCount,
                             SOLE_AUTHENTICATION_SERVICE*, void*, DWORD authnLevel, DWORD impLevel, void*,
                             DWORD capabilities, void*)
{
    if (!platform::ComUsableOnThisThread()) return CO_E_NOTINITIALIZED;
    if (authServiceCount < -1) return E_INVALIDARG;
    if (authnLevel > RPC_C_AUTHN_LEVEL_PKT_PRIVACY || impLevel > RPC_C_IMP_LEVEL_DELEGATE) return E_INVALIDARG;
    const auto* descriptor = static_cast<const platform::ComSecurityDescriptor*>(securityDescriptor);
    if (descriptor && descriptor->signature != platform::ComSecurityDescriptor::kSignature) return E_INVALIDARG;

    std::lock_guard<std::mutex> guard(g_lock);
    platform::ComSecuritySettings& settings = Settings();
    if (settings.initialised) return RPC_E_TOO_LATE;
    settings.access = descriptor ? *descriptor : DefaultAccess();
    settings.authnLevel = authnLevel;
    settings.impLevel = impLevel;
    settings.capabilities = capabilities;
    settings.initialised = true;
    return S_OK;
}

platform::ComSecuritySettings platform::GetComSecuritySettings()
{
    std::lock_guard<std::mutex> guard(g_lock);
    const ComSecuritySettings& settings = Settings();
    if (!settings.initialised) {
        ComSecuritySettings defaults;
        defaults.access = DefaultAccess();
        return defaults;
    }
    return settings;
}
