// Reading the registration data that activation needs. Internal to the platform.
#pragma once

#include <string>

#include "Platform/Base/Types.h"

namespace platform {

// A REG_SZ or REG_EXPAND_SZ value (null name: the default value) of
// HKEY_CLASSES_ROOT\subKey; false when the key or value is missing, of another
// type or unreasonably long.
bool ReadClassesRootString(const std::u16string& subKey, const WCHAR* valueName, std::u16string& value);
bool ClassesRootKeyExists(const std::u16string& subKey);

// What HKCR\CLSID\{clsid} says about the servers of a class.
struct ClassRegistration {
    bool exists = false;
    std::u16string inprocServer;  // InprocServer32's default value
    bool localServer = false;     // a LocalServer32 key
    bool localService = false;    // its AppID names a LocalService
};
ClassRegistration ReadClassRegistration(REFCLSID clsid);

}  // namespace platform
