// Registration of the counters: the library's performance key and the names
// and help texts in every language of the performance-name registry.
#pragma once

#include <string>
#include <vector>

#include "Platform/Base/Types.h"

namespace counters {

inline constexpr const char16_t* kPerflibKey = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Perflib";

class CCounterRegistrar {
public:
    HRESULT Register();
    HRESULT UnRegister();
    // The same removal for language "009" only.
    HRESULT UnRegister1();

private:
    HRESULT RegisterLanguage(HKEY perflib, const std::u16string& language, DWORD lastCounter, DWORD lastHelp,
                             bool& tookNames);
    HRESULT RemoveFromLanguage(HKEY perflib, const std::u16string& language, DWORD firstCounter, DWORD lastCounter,
                               DWORD firstHelp, DWORD lastHelp, bool skipUnreadable);
};

}  // namespace counters
