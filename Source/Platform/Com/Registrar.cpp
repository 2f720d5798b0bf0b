// Runs a parsed registration script against the registry, as one change.
#include "Platform/Com/Registrar.h"

#include "Platform/Base/Strings.h"
#include "Platform/Com/RegistrarScript.h"
#include "Platform/Registry/Registry.h"

namespace platform {

// Makes %module% and %MODULE% find the same entry.
bool RegistrarNameLess::operator()(const std::u16string& a, const std::u16string& b) const
{
    return WideCompareNoCase(a, b) < 0;
}

namespace {

// An empty name is passed as null, which addresses the key's default value. The size is in bytes
// and, for text, includes the terminator the parser stored.
LONG SetValue(HKEY key, const RegistrarValue& value)
{
    return RegSetValueExW(key, value.name.empty() ? nullptr : value.name.c_str(), 0, value.type, value.data.data(),
                          static_cast<DWORD>(value.data.size()));
}

// A key that is already absent counts as deleted, so a first registration with ForceRemove or
// Delete does not fail.
LONG DeleteTreeIfPresent(HKEY parent, const std::u16string& name)
{
    const LONG result = RegDeleteTreeW(parent, name.c_str());
    return result == static_cast<LONG>(ERROR_FILE_NOT_FOUND) ? static_cast<LONG>(ERROR_SUCCESS) : result;
}

// Works from the top down, since a child needs its parent's open handle, and stops at the first
// error. Undoing the steps already made is left to the transaction in RunRegistrarScript. For a
// Delete key, any value or children in the script are ignored.
LONG RegisterKey(HKEY parent, const RegistrarKey& key)
{
    if (key.flag == RegistrarKey::Flag::Delete) return DeleteTreeIfPresent(parent, key.name);
    if (key.flag == RegistrarKey::Flag::ForceRemove) {
        const LONG removed = DeleteTreeIfPresent(parent, key.name);
        if (removed != ERROR_SUCCESS) return removed;
    }
    ScopedKey handle;
    // Opens the key if it exists and creates it otherwise, so without ForceRemove the script's
    // values are merged into what is already there.
    LONG result =
        RegCreateKeyExW(parent, key.name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                        handle.out(), nullptr);
    if (result != ERROR_SUCCESS) return result;
    if (key.hasDefault && (result = SetValue(handle.get(), key.defaultValue)) != ERROR_SUCCESS) return result;
    for (const RegistrarValue& value : key.values) {
        if ((result = SetValue(handle.get(), value)) != ERROR_SUCCESS) return result;
    }
    for (const RegistrarKey& child : key.children) {
        if ((result = RegisterKey(handle.get(), child)) != ERROR_SUCCESS) return result;
    }
    return ERROR_SUCCESS;
}

// Removal undoes exactly what registration wrote: a ForceRemove key goes
// whole, a NoRemove key stays (its children and values are removed), any
// other key goes once nothing but what the script wrote is left below it.
LONG UnregisterKey(HKEY parent, const RegistrarKey& key)
{
    // Registration only deleted this key, so there is nothing to take back.
    if (key.flag == RegistrarKey::Flag::Delete) return ERROR_SUCCESS;
    if (key.flag == RegistrarKey::Flag::ForceRemove) return DeleteTreeIfPresent(parent, key.name);
    ScopedKey handle;
    LONG result = RegOpenKeyExW(parent, key.name.c_str(), 0, KEY_ALL_ACCESS, handle.out());
    if (result == static_cast<LONG>(ERROR_FILE_NOT_FOUND)) return ERROR_SUCCESS;
    if (result != ERROR_SUCCESS) return result;
    // Children go first, so that the subkey count below sees only keys the script did not remove.
    // If the script has A with child B and someone else added A\C, B is deleted, the count is 1
    // and A stays.
    for (const RegistrarKey& child : key.children) {
        if ((result = UnregisterKey(handle.get(), child)) != ERROR_SUCCESS) return result;
    }
    for (const RegistrarValue& value : key.values) {
        result = RegDeleteValueW(handle.get(), value.name.c_str());
        // A value that is already gone is no error, so removal can be repeated.
        if (result != ERROR_SUCCESS && result != static_cast<LONG>(ERROR_FILE_NOT_FOUND)) return result;
    }
    if (key.flag == RegistrarKey::Flag::NoRemove) return ERROR_SUCCESS;
    DWORD subKeys = 0;
    result = RegQueryInfoKeyW(handle.get(), nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr);
    if (result != ERROR_SUCCESS) return result;
    if (subKeys > 0) return ERROR_SUCCESS;
    // Closes our own handle before the key is deleted through its parent.
    handle.reset();
    result = RegDeleteKeyW(parent, key.name.c_str());
    return result == static_cast<LONG>(ERROR_FILE_NOT_FOUND) ? static_cast<LONG>(ERROR_SUCCESS) : result;
}

}  // namespace

HRESULT RunRegistrarScript(std::u16string_view script, bool doRegister, const RegistrarReplacements& replacements,
                           std::string* error)
{
    std::vector<RegistrarRoot> roots;
    std::string reason;
    // The whole script is parsed before the registry is touched, so a syntax error changes
    // nothing.
    if (!RegistrarScript::Parse(script, replacements, roots, reason)) {
        if (error) *error = reason;
        return E_INVALIDARG;
    }
    const LONG result = RunRegistryTransaction([&]() -> LONG {
        for (const RegistrarRoot& root : roots) {
            for (const RegistrarKey& key : root.keys) {
                const LONG step = doRegister ? RegisterKey(root.root, key) : UnregisterKey(root.root, key);
                // The first failing step ends both loops, and its code becomes the transaction's
                // result.
                if (step != ERROR_SUCCESS) return step;
            }
        }
        return ERROR_SUCCESS;
    });
    if (result != ERROR_SUCCESS) {
        if (error) *error = "the registry refused the change (error " + std::to_string(result) + ")";
        // Wraps the registry error as an HRESULT: access denied, error 5, becomes 0x80070005.
        return HRESULT_FROM_WIN32(static_cast<DWORD>(result));
    }
    return S_OK;
}

HRESULT RunModuleRegistrar(const void* addressInModule, UINT id, bool doRegister,
                           const RegistrarReplacements& extra, std::string* error)
{
    std::u16string script;
    if (!FindModuleResource(addressInModule, id, script)) {
        if (error) *error = "the module has no registrar resource " + std::to_string(id);
        return HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND);
    }
    RegistrarReplacements replacements = extra;
    // Set after the copy, so the module's real path wins over a MODULE entry from the caller, in
    // whatever case that was written.
    replacements[u"MODULE"] = ModulePathOf(addressInModule);
    return RunRegistrarScript(script, doRegister, replacements, error);
}

}  // namespace platform
