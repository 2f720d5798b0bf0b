// The web filter's own setting, beside the configuration server's: how long
// a held response waits for its verdict (HKLM\SOFTWARE\Vornel\Ubraweb,
// "VerdictWait", REG_DWORD seconds, 1 to 86400; default 300). When it runs
// out the verdict counts as unknown.
#pragma once

#include "Platform/Windows.h"

namespace webfilter {

constexpr DWORD kDefaultVerdictWaitSeconds = 300;
constexpr DWORD kMaxVerdictWaitSeconds = 86400;
constexpr const char16_t* kSettingsKey = u"SOFTWARE\\Vornel\\Ubraweb";

DWORD VerdictWaitSeconds();

}  // namespace webfilter
