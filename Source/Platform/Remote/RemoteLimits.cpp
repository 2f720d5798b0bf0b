/*
 * Reads the per-peer limits from the registry on the first call of Limits and returns the same
 * values from then on; a later change needs a new process.
 */
#include "Platform/Remote/RemoteLimits.h"

#include <algorithm>

#include "Platform/Registry/Registry.h"

namespace platform::remote {
namespace {

uint32_t Setting(HKEY key, const WCHAR* name, uint32_t fallback, uint32_t low, uint32_t high)
{
    DWORD value = 0;
    DWORD type = 0;
    DWORD size = sizeof value;
    // A missing value, or one of another type or size, gives the fallback; a number out of range
    // is clamped instead, so 0 becomes low.
    if (!key || RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof value)
        return fallback;
    return std::clamp<uint32_t>(value, low, high);
}

RemoteLimits Read()
{
    RemoteLimits limits;
    platform::ScopedKey opened;
    RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Platform\\Remote", 0, KEY_QUERY_VALUE, opened.out());
    const HKEY key = opened.get();
    limits.connectionsPerAccount = Setting(key, u"MaxConnectionsPerAccount", limits.connectionsPerAccount, 1, 65536);
    limits.callsPerConnection = Setting(key, u"MaxCallsPerConnection", limits.callsPerConnection, 1, 4096);
    // Widened before the shift: 4096 MiB is 2^32 bytes, one more than 32 bits hold.
    limits.connectionMemory = size_t(Setting(key, u"MaxConnectionMemory", 32, 1, 4096)) << 20;
    return limits;
}

}  // namespace

const RemoteLimits& Limits()
{
    static const RemoteLimits limits = Read();
    return limits;
}

}  // namespace platform::remote
