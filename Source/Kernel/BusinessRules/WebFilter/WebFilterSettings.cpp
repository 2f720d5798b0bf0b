/*
 * Reads how long to wait for a verdict from the registry, using the default when it cannot be read
 * or is out of range.
 */
#include "Kernel/BusinessRules/WebFilter/WebFilterSettings.h"

#include "Common/RegistryKey.h"

namespace webfilter {

DWORD VerdictWaitSeconds()
{
    CRegistryKey key;
    DWORD value = 0;
    if (FAILED(key.Open(kSettingsKey, KEY_READ, HKEY_LOCAL_MACHINE)) || FAILED(key.QueryDword(u"VerdictWait", &value)) ||
        value == 0 || value > kMaxVerdictWaitSeconds)
        return kDefaultVerdictWaitSeconds;
    return value;
}

}  // namespace webfilter
