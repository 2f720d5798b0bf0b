// Type-library registration from the interface compiler's records: the
// TypeLib key of the library and the Interface keys of its automation
// interfaces, which name the automation marshaller as their proxy/stub.
#include <cstdio>

#include "Platform/Base/Guid.h"
#include "Platform/Base/Strings.h"
#include "Platform/Com/Registrar.h"
#include "Platform/Registry/Registry.h"

namespace platform {

namespace {

// Both numbers are written in hexadecimal without padding, so version 1.10 becomes "1.a". The
// longest result, "ffff.ffff", takes ten bytes with its terminator and fits the buffer.
std::u16string VersionText(const TypeLibInfo& library)
{
    char text[16];
    std::snprintf(text, sizeof text, "%x.%x", static_cast<unsigned>(library.majorVersion),
                  static_cast<unsigned>(library.minorVersion));
    return Widen(text);
}

// Creates the key below HKEY_CLASSES_ROOT when it is missing and then sets one string in it; a
// null valueName sets the key's default value. The first failing call's code is returned.
LONG SetString(const std::u16string& subKey, const WCHAR* valueName, const std::u16string& value)
{
    ScopedKey key;
    const LONG result = RegCreateKeyExW(HKEY_CLASSES_ROOT, subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                        KEY_ALL_ACCESS, nullptr, key.out(), nullptr);
    if (result != ERROR_SUCCESS) return result;
    // The registry counts bytes, and a REG_SZ includes its terminator: "0" is stored as (1 + 1) *
    // 2 = 4 bytes.
    return RegSetValueExW(key.get(), valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
}

// False when the key or value is missing, is not a REG_SZ or does not fit the buffer; `value` is
// then left as it was.
bool ReadString(const std::u16string& subKey, const WCHAR* valueName, std::u16string& value)
{
    ScopedKey key;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, subKey.c_str(), 0, KEY_READ, key.out()) != ERROR_SUCCESS) return false;
    WCHAR buffer[128] = {};
    // One character less than the buffer is offered, so the last one stays zero and the text ends
    // even if it was stored without a terminator.
    DWORD bytes = sizeof buffer - sizeof(WCHAR);
    DWORD type = 0;
    const LONG result =
        RegQueryValueExW(key.get(), valueName, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes);
    if (result != ERROR_SUCCESS || type != REG_SZ) return false;
    value.assign(buffer);
    return true;
}

// A key that is already gone counts as deleted, so unregistering twice, or after a partial
// registration, still succeeds.
LONG DeleteTree(const std::u16string& subKey)
{
    const LONG result = RegDeleteTreeW(HKEY_CLASSES_ROOT, subKey.c_str());
    return result == static_cast<LONG>(ERROR_FILE_NOT_FOUND) ? static_cast<LONG>(ERROR_SUCCESS) : result;
}

// Accepts both kinds of slash: "/opt/app/server.so" gives "/opt/app". A bare file name gives an
// empty string.
std::u16string FolderOf(std::u16string_view path)
{
    const size_t slash = path.find_last_of(u"/\\");
    return slash == std::u16string_view::npos ? std::u16string() : std::u16string(path.substr(0, slash));
}

HRESULT AsHresult(LONG result)
{
    return result == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(result));
}

}  // namespace

// Writes the version's key first and then one Interface key for each automation interface. The
// steps stop at the first error, which the lambda hands to RunRegistryTransaction and which comes
// back as an HRESULT.
HRESULT RegisterTypeLibInfo(const TypeLibInfo& library, std::u16string_view modulePath)
{
    if (modulePath.empty()) return E_INVALIDARG;
    const std::u16string libid = GuidToString(library.libid);
    const std::u16string version = VersionText(library);
    const std::u16string versionKey = u"TypeLib\\" + libid + u"\\" + version;
    // The help string describes the library unless it is null or empty; then the name does, and
    // without a name the text is empty.
    const std::u16string description =
        library.helpString && *library.helpString ? library.helpString : (library.name ? library.name : u"");
    const std::u16string path(modulePath);
    const LONG result = RunRegistryTransaction([&]() -> LONG {
        LONG step;
        if ((step = SetString(versionKey, nullptr, description)) != ERROR_SUCCESS) return step;
        if ((step = SetString(versionKey + u"\\0\\win32", nullptr, path)) != ERROR_SUCCESS) return step;
        if ((step = SetString(versionKey + u"\\FLAGS", nullptr, u"0")) != ERROR_SUCCESS) return step;
        if ((step = SetString(versionKey + u"\\HELPDIR", nullptr, FolderOf(path))) != ERROR_SUCCESS) return step;
        for (size_t i = 0; i < library.interfaceCount; ++i) {
            const InterfaceInfo& item = library.interfaces[i];
            // Other interfaces are not marshalled from the type library, so their keys are left to
            // whoever registers their own proxy/stub.
            if (!item.automation) continue;
            const std::u16string key = u"Interface\\" + GuidToString(item.iid);
            if ((step = SetString(key, nullptr, item.name ? item.name : u"")) != ERROR_SUCCESS) return step;
            if ((step = SetString(key + u"\\ProxyStubClsid32", nullptr, GuidToString(CLSID_PSAutomation))) !=
                ERROR_SUCCESS)
                return step;
            if ((step = SetString(key + u"\\TypeLib", nullptr, libid)) != ERROR_SUCCESS) return step;
            // This must be the same text as the version's key name under TypeLib, since the two
            // together lead from an interface to its library.
            if ((step = SetString(key + u"\\TypeLib", u"Version", version)) != ERROR_SUCCESS) return step;
        }
        return ERROR_SUCCESS;
    });
    return AsHresult(result);
}

// Removes this version, then the library's key if it is empty, then the interfaces that still name
// this library. Only the ids, version and automation flags of `library` are used, so no module
// path is needed.
HRESULT UnRegisterTypeLibInfo(const TypeLibInfo& library)
{
    const std::u16string libid = GuidToString(library.libid);
    const std::u16string libKey = u"TypeLib\\" + libid;
    const LONG result = RunRegistryTransaction([&]() -> LONG {
        LONG step;
        if ((step = DeleteTree(libKey + u"\\" + VersionText(library))) != ERROR_SUCCESS) return step;
        // The library's key goes once no other version is registered under it.
        ScopedKey key;
        // A library key that cannot be opened is passed over, and the interface keys are still
        // dealt with.
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, libKey.c_str(), 0, KEY_READ, key.out()) == ERROR_SUCCESS) {
            DWORD subKeys = 0;
            step = RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr);
            // The handle is closed before the key it refers to may be deleted below.
            key.reset();
            if (step != ERROR_SUCCESS) return step;
            // With versions 1.0 and 2.0 registered, removing 1.0 leaves one subkey and the
            // library's key stays; removing 2.0 then leaves none and it goes.
            if (subKeys == 0 && (step = DeleteTree(libKey)) != ERROR_SUCCESS) return step;
        }
        // An interface key goes only when it still belongs to this library.
        for (size_t i = 0; i < library.interfaceCount; ++i) {
            const InterfaceInfo& item = library.interfaces[i];
            if (!item.automation) continue;
            const std::u16string key = u"Interface\\" + GuidToString(item.iid);
            std::u16string owner;
            GUID ownerId{};
            // A missing, unreadable or malformed owner is treated like a foreign one: the
            // interface key is left alone and the loop goes on.
            if (!ReadString(key + u"\\TypeLib", nullptr, owner) || !ParseGuid(owner, ownerId) ||
                ownerId != library.libid)
                continue;
            if ((step = DeleteTree(key)) != ERROR_SUCCESS) return step;
        }
        return ERROR_SUCCESS;
    });
    return AsHresult(result);
}

}  // namespace platform
