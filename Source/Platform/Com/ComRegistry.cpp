/*
 * Reads string values and tests for keys under HKEY_CLASSES_ROOT, and combines such lookups into a
 * summary of a class's servers. Each lookup opens its key anew, so nothing is cached and a changed
 * registration shows in the next call. Failures come back as false or as default fields, without
 * an error code.
 */
#include "Platform/Com/ComRegistry.h"

#include <algorithm>
#include <vector>

#include "Platform/Base/Guid.h"
#include "Platform/Registry/Registry.h"

namespace platform {

namespace {

// Registration strings are paths and names: anything longer is damage.
constexpr DWORD kMaxValueBytes = 64 * 1024;

ScopedKey OpenClassesRootKey(const std::u16string& subKey)
{
    ScopedKey key;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, subKey.c_str(), 0, KEY_READ, key.out()) != ERROR_SUCCESS) key.release();
    return key;
}

}  // namespace

bool ReadClassesRootString(const std::u16string& subKey, const WCHAR* valueName, std::u16string& value)
{
    const ScopedKey key = OpenClassesRootKey(subKey);
    if (!key.get()) return false;
    DWORD type = 0;
    DWORD bytes = 0;
    // With no buffer the call reports only type and size, which are checked before anything is
    // allocated.
    if (RegQueryValueExW(key.get(), valueName, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS) return false;
    if ((type != REG_SZ && type != REG_EXPAND_SZ) || bytes > kMaxValueBytes) return false;
    // Stored strings need not end in a terminator, hence one spare zeroed character: 10 bytes give
    // a buffer of 6.
    std::vector<WCHAR> buffer(bytes / sizeof(WCHAR) + 1, 0);
    DWORD size = bytes;
    if (RegQueryValueExW(key.get(), valueName, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) !=
        ERROR_SUCCESS)
        return false;
    // Uses the size from the second call. Four letters and a terminator are 10 bytes, so 5
    // characters are copied and the loop below drops the last.
    value.assign(buffer.data(), std::min<size_t>(size / sizeof(WCHAR), buffer.size()));
    while (!value.empty() && value.back() == u'\0') value.pop_back();
    return true;
}

bool ClassesRootKeyExists(const std::u16string& subKey)
{
    const ScopedKey key = OpenClassesRootKey(subKey);
    return static_cast<bool>(key);
}

ClassRegistration ReadClassRegistration(REFCLSID clsid)
{
    ClassRegistration registration;
    const std::u16string classKey = u"CLSID\\" + GuidToString(clsid);
    if (!ClassesRootKeyExists(classKey)) return registration;
    registration.exists = true;
    // The result can be ignored: on failure inprocServer stays empty.
    ReadClassesRootString(classKey + u"\\InprocServer32", nullptr, registration.inprocServer);
    registration.localServer = ClassesRootKeyExists(classKey + u"\\LocalServer32");
    std::u16string appId;
    std::u16string service;
    // Takes two steps: the class names its AppID, and that key under AppID must hold a
    // LocalService string. Only its presence is kept.
    if (ReadClassesRootString(classKey, u"AppID", appId))
        registration.localService = ReadClassesRootString(u"AppID\\" + appId, u"LocalService", service);
    return registration;
}

}  // namespace platform
