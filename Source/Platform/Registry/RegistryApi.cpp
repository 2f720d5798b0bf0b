// The Win32 registry functions over the machine's key tree.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "Platform/Registry/KeyObject.h"
#include "Platform/Registry/Registry.h"

using platform::registry::KeyNode;
using platform::registry::KeyTarget;
using platform::registry::RegistryTree;
using platform::registry::RegValue;

namespace {

// The longest value name that Windows allows, and the largest value kept: the
// registry is rewritten whole on each change.
constexpr size_t kMaxValueNameChars = RegistryTree::kMaxValueNameChars;
constexpr size_t kMaxValueBytes = RegistryTree::kMaxValueBytes;

// Follows the names down one level each, so {"A", "B"} goes from node to A to B. An empty list
// gives back the starting node, and a null start or a missing link gives null, which callers turn
// into ERROR_FILE_NOT_FOUND.
KeyNode* Walk(KeyNode* node, const std::vector<std::u16string>& names)
{
    for (const auto& name : names) {
        if (node == nullptr) return nullptr;
        node = node->subKey(name);
    }
    return node;
}

// A null name becomes an empty view, because a string_view must not be built from a null pointer;
// null and "" therefore name the same value. The view points into the caller's string and holds no
// copy.
std::u16string_view NameOf(LPCWSTR name) { return name != nullptr ? std::u16string_view(name) : u""; }

void StoreTime(FILETIME* out, ULONGLONG ticks)
{
    if (out == nullptr) return;
    // FILETIME keeps the 64-bit count in two halves: 0x0000000123456789 is stored as low
    // 0x23456789 and high 0x00000001.
    out->dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
    out->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
}

// Type, size and bytes of a value into the caller's buffers, as
// RegQueryValueExW and RegEnumValueW hand them out.
LONG CopyValue(const RegValue& value, LPDWORD type, LPBYTE data, LPDWORD dataBytes)
{
    // The type is stored before the size is checked, so a caller whose buffer is too short still
    // learns it.
    if (type != nullptr) *type = value.type;
    const DWORD size = static_cast<DWORD>(value.data.size());
    if (data != nullptr) {
        // Reads dataBytes without a null check: callers must first refuse a data buffer that comes
        // without a size. With 10 bytes stored and room for 4, the caller gets 10 and
        // ERROR_MORE_DATA, and no data is copied.
        if (*dataBytes < size) {
            *dataBytes = size;
            return ERROR_MORE_DATA;
        }
        // An empty vector may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (size != 0) std::memcpy(data, value.data.data(), size);
    }
    // Also reached with a null data buffer, which makes the call a size query that succeeds.
    if (dataBytes != nullptr) *dataBytes = size;
    return ERROR_SUCCESS;
}

// A name into a caller's buffer of `chars` characters (room for the terminator
// included); on success `chars` becomes its length.
LONG CopyName(const std::u16string& name, LPWSTR buffer, LPDWORD chars)
{
    // "Run" needs room for 4 characters and reports 3 afterwards. When the room is short, both the
    // buffer and the count stay as they were, so the caller is not told the length needed.
    if (name.size() + 1 > *chars) return ERROR_MORE_DATA;
    std::memcpy(buffer, name.data(), name.size() * sizeof(WCHAR));
    buffer[name.size()] = 0;
    *chars = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

// Keys have no class here: an empty one where a caller asks for it.
LONG CopyEmptyClass(LPWSTR keyClass, LPDWORD classChars)
{
    if (keyClass != nullptr && classChars != nullptr) {
        // Even an empty class needs one character for its terminator, so a count of 0 is too
        // short.
        if (*classChars < 1) return ERROR_MORE_DATA;
        keyClass[0] = 0;
    }
    if (classChars != nullptr) *classChars = 0;
    return ERROR_SUCCESS;
}

// The handle's object keeps the store and the key's id, not a KeyNode pointer. Nodes are looked up
// afresh inside each read or write, so no handle depends on a node staying in memory.
LONG NewHandle(const KeyTarget& target, uint64_t id, REGSAM desired, PHKEY result)
{
    auto object = std::make_shared<platform::registry::KeyObject>(target.sharedStore(), id,
                                                                  platform::registry::MapKeyAccess(desired));
    *result = static_cast<HKEY>(platform::InsertHandle(std::move(object)));
    return ERROR_SUCCESS;
}

bool IsPredefined(HKEY key)
{
    return key == HKEY_CLASSES_ROOT || key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE || key == HKEY_USERS;
}

// The id of an existing key below the target, read without the write lock;
// ERROR_FILE_NOT_FOUND when some part of the path is missing.
LONG FindKey(KeyTarget& target, const std::vector<std::u16string>& names, uint64_t& id)
{
    // The node pointer is used only inside the read; what leaves it is the id, a plain number.
    // With no names, the id is that of the target key itself.
    return target.store().read([&](RegistryTree& tree) {
        KeyNode* node;
        const LONG located = target.locate(tree, false, node);
        if (located != ERROR_SUCCESS) return located;
        node = Walk(node, names);
        // The cast gives each return of the lambda the same type, LONG, as its deduced return type
        // requires.
        if (node == nullptr) return LONG(ERROR_FILE_NOT_FOUND);
        id = node->id;
        return LONG(ERROR_SUCCESS);
    });
}

}  // namespace

// Resolves the handle, splits the path and looks the key up under a read, then wraps its id in a
// new handle. The result is nulled first, so a failure after that point leaves no stale handle
// with the caller.
LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM desired, PHKEY result)
{
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    KeyTarget target;
    std::vector<std::u16string> names;
    LONG status = target.open(key);
    if (status == ERROR_SUCCESS) status = platform::registry::SplitSubKey(subKey, names);
    if (status != ERROR_SUCCESS) return status;
    // A predefined key without a path comes back as itself, with no new object. An ordinary handle
    // with an empty path goes on instead and yields a second handle to the same key, to be closed
    // separately.
    if (names.empty() && target.isPredefined()) {
        *result = key;
        return ERROR_SUCCESS;
    }
    uint64_t id = 0;
    status = FindKey(target, names, id);
    return status != ERROR_SUCCESS ? status : NewHandle(target, id, desired, result);
}

LONG RegOpenKeyW(HKEY key, LPCWSTR subKey, PHKEY result)
{
    // A null result skips this branch and is refused by RegOpenKeyExW below. No new handle is made
    // here, so closing the one returned closes the caller's own.
    if (result != nullptr && (subKey == nullptr || *subKey == 0)) {
        // As on Windows: the same handle comes back.
        *result = key;
        return IsPredefined(key) || platform::LookupHandleAs<platform::registry::KeyObject>(key)
                   ? LONG(ERROR_SUCCESS)
                   : LONG(ERROR_INVALID_HANDLE);
    }
    return RegOpenKeyExW(key, subKey, 0, MAXIMUM_ALLOWED, result);
}

// Works in two steps: a read that looks for the key and, only if that finds it missing, a write
// that creates what is absent along the path. The handle is made last, once the key is known to
// exist.
LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM desired, const SECURITY_ATTRIBUTES*,
                     PHKEY result, LPDWORD disposition)
{
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    KeyTarget target;
    std::vector<std::u16string> names;
    LONG status = target.open(key);
    if (status == ERROR_SUCCESS) status = platform::registry::SplitSubKey(subKey, names);
    if (status != ERROR_SUCCESS) return status;
    if (names.empty() && target.isPredefined()) {
        *result = key;
        if (disposition != nullptr) *disposition = REG_OPENED_EXISTING_KEY;
        return ERROR_SUCCESS;
    }
    uint64_t id = 0;
    // An existing key opens without the write lock.
    status = FindKey(target, names, id);
    bool created = false;
    // Only a missing key leads to creation; other failures of the lookup pass through to the
    // caller. The right to create subkeys is asked for only here, so opening an existing key does
    // not need it.
    if (status == ERROR_FILE_NOT_FOUND) {
        if (!target.allows(KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
        // Another process may have created the key since the read, so the path is walked again
        // under the write. If the whole path exists by then, nothing is added and the caller is
        // told the key was opened.
        status = target.store().write([&](RegistryTree& tree) {
            KeyNode* node;
            const LONG located = target.locate(tree, true, node);
            if (located != ERROR_SUCCESS) return located;
            // Checked before the first key is added, and counted over the whole path: three names
            // below a key of depth 2 count as 5, whether or not some of them already exist.
            if (node->depth() + names.size() > RegistryTree::kMaxDepth) return LONG(ERROR_INVALID_PARAMETER);
            for (const auto& name : names) {
                KeyNode* child = node->subKey(name);
                // For "A\B\C" with only A present, A is stepped into and B and C are added. A new
                // key has no subkeys, so after the first missing name the rest are new too, and
                // `created` is true exactly when the last key is new.
                if (child == nullptr) {
                    child = tree.addSubKey(*node, name);
                    created = true;
                }
                node = child;
            }
            id = node->id;
            return LONG(ERROR_SUCCESS);
        });
    }
    // A failed write returns here, before the disposition is stored or a handle made, even if
    // `created` was already set.
    if (status != ERROR_SUCCESS) return status;
    if (disposition != nullptr) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return NewHandle(target, id, desired, result);
}

LONG RegCreateKeyW(HKEY key, LPCWSTR subKey, PHKEY result)
{
    return RegCreateKeyExW(key, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, MAXIMUM_ALLOWED, nullptr, result,
                           nullptr);
}

LONG RegCloseKey(HKEY key)
{
    if (IsPredefined(key)) return ERROR_SUCCESS;
    // Checks that the handle names a registry key before removing it, so a handle of another kind
    // cannot be closed through this function.
    if (!platform::LookupHandleAs<platform::registry::KeyObject>(key)) return ERROR_INVALID_HANDLE;
    // Removal can still fail if another thread closes the same handle after the lookup; that
    // caller gets ERROR_INVALID_HANDLE.
    return platform::RemoveHandle(key) ? LONG(ERROR_SUCCESS) : LONG(ERROR_INVALID_HANDLE);
}

LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD dataBytes)
{
    KeyTarget target;
    const LONG status = target.open(key);
    if (status != ERROR_SUCCESS) return status;
    if (!target.allows(KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    // CopyValue relies on this check, since it reads the size whenever there is a data buffer.
    if (data != nullptr && dataBytes == nullptr) return ERROR_INVALID_PARAMETER;
    return target.store().read([&](RegistryTree& tree) {
        KeyNode* node;
        const LONG located = target.locate(tree, false, node);
        if (located != ERROR_SUCCESS) return located;
        // A null node is possible even when locate succeeds, and is treated as a key without
        // values. The copy is made inside the read, while the value pointer still holds.
        const RegValue* value = node != nullptr ? node->value(NameOf(valueName)) : nullptr;
        return value != nullptr ? CopyValue(*value, type, data, dataBytes) : LONG(ERROR_FILE_NOT_FOUND);
    });
}

LONG RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD dataBytes)
{
    KeyTarget target;
    const LONG status = target.open(key);
    if (status != ERROR_SUCCESS) return status;
    if (!target.allows(KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    if (data == nullptr && dataBytes != 0) return ERROR_NOACCESS;
    const std::u16string_view name = NameOf(valueName);
    if (name.size() > kMaxValueNameChars || dataBytes > kMaxValueBytes) return ERROR_INVALID_PARAMETER;
    // Copies the caller's bytes before the write begins, so the change works from its own buffer.
    // A null pointer passes the checks above only with a size of 0 and gives an empty vector.
    std::vector<BYTE> bytes(data, data + dataBytes);
    return target.store().write([&](RegistryTree& tree) {
        KeyNode* node;
        // Passing true asks locate for a node that can be written to; the result is used below
        // without a null check, unlike in the calls that pass false.
        const LONG located = target.locate(tree, true, node);
        if (located != ERROR_SUCCESS) return located;
        tree.setValue(*node, name, type, bytes);
        return LONG(ERROR_SUCCESS);
    });
}

LONG RegSetKeyValueW(HKEY key, LPCWSTR subKey, LPCWSTR valueName, DWORD type, LPCVOID data, DWORD dataBytes)
{
    const auto* bytes = static_cast<const BYTE*>(data);
    // Without a subkey the value is written through the caller's own handle, which must then hold
    // KEY_SET_VALUE itself.
    if (subKey == nullptr || *subKey == 0) return RegSetValueExW(key, valueName, 0, type, bytes, dataBytes);
    HKEY child = nullptr;
    // Creating the key and setting the value are two separate writes. If the second is refused,
    // for instance for too long a name, a key created by the first remains, unless an enclosing
    // transaction drops it.
    LONG status = RegCreateKeyExW(key, subKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &child, nullptr);
    if (status != ERROR_SUCCESS) return status;
    status = RegSetValueExW(child, valueName, 0, type, bytes, dataBytes);
    RegCloseKey(child);
    return status;
}

LONG RegDeleteValueW(HKEY key, LPCWSTR valueName)
{
    KeyTarget target;
    const LONG status = target.open(key);
    if (status != ERROR_SUCCESS) return status;
    if (!target.allows(KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    return target.store().write([&](RegistryTree& tree) {
        KeyNode* node;
        const LONG located = target.locate(tree, false, node);
        if (located != ERROR_SUCCESS) return located;
        // A key that locate yields as null has no values, so it gives the same answer as a missing
        // value.
        return node != nullptr && tree.deleteValue(*node, NameOf(valueName)) ? LONG(ERROR_SUCCESS)
                                                                               : LONG(ERROR_FILE_NOT_FOUND);
    });
}

LONG RegDeleteKeyW(HKEY key, LPCWSTR subKey)
{
    // Null is refused, but an empty path is accepted and means the key behind the handle itself,
    // unless that is a predefined key.
    if (subKey == nullptr) return ERROR_INVALID_PARAMETER;
    KeyTarget target;
    std::vector<std::u16string> names;
    LONG status = target.open(key);
    if (status == ERROR_SUCCESS) status = platform::registry::SplitSubKey(subKey, names);
    if (status != ERROR_SUCCESS) return status;
    if (names.empty() && target.isPredefined()) return ERROR_ACCESS_DENIED;
    return target.store().write([&](RegistryTree& tree) {
        KeyNode* node;
        const LONG located = target.locate(tree, false, node);
        if (located != ERROR_SUCCESS) return located;
        node = names.empty() ? node : Walk(node, names);
        if (node == nullptr) return LONG(ERROR_FILE_NOT_FOUND);
        // As on Windows, only a key without subkeys goes.
        if (!node->subKeys.empty() || node->isProtected || node->parent == nullptr) return LONG(ERROR_ACCESS_DENIED);
        // Keys are removed through their parent, which is why a node without one was refused
        // above.
        tree.removeSubKey(*node->parent, node->name);
        return LONG(ERROR_SUCCESS);
    });
}

// With a path, the named key goes together with all below it; without one, the key behind the
// handle stays and only its contents are cleared.
LONG RegDeleteTreeW(HKEY key, LPCWSTR subKey)
{
    KeyTarget target;
    std::vector<std::u16string> names;
    LONG status = target.open(key);
    if (status == ERROR_SUCCESS) status = platform::registry::SplitSubKey(subKey, names);
    if (status != ERROR_SUCCESS) return status;
    // Emptying the key itself takes the rights that Windows asks of its handle.
    if (names.empty() && !target.allows(DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    return target.store().write([&](RegistryTree& tree) {
        KeyNode* node;
        const LONG located = target.locate(tree, false, node);
        if (located != ERROR_SUCCESS) return located;
        if (names.empty()) {
            // A null node has nothing to clear, so the call still succeeds.
            if (node != nullptr) tree.clear(*node);
            return LONG(ERROR_SUCCESS);
        }
        node = Walk(node, names);
        if (node == nullptr) return LONG(ERROR_FILE_NOT_FOUND);
        if (node->isProtected) return LONG(ERROR_ACCESS_DENIED);
        // At least one name was walked to get here, so the node lies below another key and has a
        // parent to be removed from.
        tree.removeSubKey(*node->parent, node->name);
        return LONG(ERROR_SUCCESS);
    });
}

LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameChars, LPDWORD, LPWSTR keyClass,
                   LPDWORD classChars, FILETIME* lastWriteTime)
{
    KeyTarget target;
    const LONG status = target.open(key);
    if (status != ERROR_SUCCESS) return status;
    if (!target.allows(KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
    if (name == nullptr || nameChars == nullptr) return ERROR_INVALID_PARAMETER;
    return target.store().read([&](RegistryTree& tree) {
        KeyNode* node;
        const LONG located = target.locate(tree, false, node);
        if (located != ERROR_SUCCESS) return located;
        if (node == nullptr || index >= node->subKeys.size()) return LONG(ERROR_NO_MORE_ITEMS);
        // The index counts from the start of the container as it is at this call. Deleting subkey
        // 0 between two calls moves the old subkey 1 to index 0, so a loop that deletes as it goes
        // must not advance its index.
        const KeyNode& child = *std::next(node->subKeys.begin(), index)->second;
        LONG copied = CopyName(child.name, name, nameChars);
        if (copied == ERROR_SUCCESS) copied = CopyEmptyClass(keyClass, classChars);
        // The time is stored even when the name or class did not fit.
        StoreTime(lastWriteTime, child.lastWrite);
        return copied;
    });
}

LONG RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, LPDWORD valueNameChars, LPDWORD, LPDWORD type,
                   LPBYTE data, LPDWORD dataBytes)
{
    KeyTarget target;
    const LONG status = target.open(key);
    if (status != ERROR_SUCCESS) return status;
    if (!target.allows(KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    if (valueName == nullptr || valueNameChars == nullptr || (data != nullptr && dataBytes == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    return target.store().read([&](RegistryTree& tree) {
        KeyNode* node;
        const LONG located = target.locate(tree, false, node);
        if (located != ERROR_SUCCESS) return located;
        if (node == nullptr || index >= node->values.size()) return LONG(ERROR_NO_MORE_ITEMS);
        const RegValue& value = node->values[index];
        const LONG copied = CopyName(value.name, valueName, valueNameChars);
        // A short name buffer ends the call before type or data are touched. If only the data is
        // short, the name has been written and its count changed: "Path" leaves 4, but a retry
        // needs room for 5, so the caller must reset the count first.
        return copied != ERROR_SUCCESS ? copied : CopyValue(value, type, data, dataBytes);
    });
}

LONG RegQueryInfoKeyW(HKEY key, LPWSTR keyClass, LPDWORD classChars, LPDWORD, LPDWORD subKeys,
                      LPDWORD maxSubKeyChars, LPDWORD maxClassChars, LPDWORD values, LPDWORD maxValueNameChars,
                      LPDWORD maxValueBytes, LPDWORD securityDescriptorBytes, FILETIME* lastWriteTime)
{
    KeyTarget target;
    const LONG status = target.open(key);
    if (status != ERROR_SUCCESS) return status;
    if (!target.allows(KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    if (keyClass != nullptr && classChars == nullptr) return ERROR_INVALID_PARAMETER;
    return target.store().read([&](RegistryTree& tree) {
        KeyNode* node;
        const LONG located = target.locate(tree, false, node);
        if (located != ERROR_SUCCESS) return located;
        // Done before the other outputs, so a class buffer without room leaves the counts and the
        // time unwritten.
        const LONG copied = CopyEmptyClass(keyClass, classChars);
        if (copied != ERROR_SUCCESS) return copied;
        DWORD longestKey = 0, longestName = 0, largest = 0;
        if (node != nullptr) {
            for (const auto& [folded, child] : node->subKeys) {
                // Lengths leave out the terminator: subkeys "Run" and "Setup" give 5, and a caller
                // of RegEnumKeyExW needs a buffer of 6.
                longestKey = std::max(longestKey, static_cast<DWORD>(child->name.size()));
            }
            for (const auto& value : node->values) {
                longestName = std::max(longestName, static_cast<DWORD>(value.name.size()));
                largest = std::max(largest, static_cast<DWORD>(value.data.size()));
            }
        }
        // A null node is reported as an empty key, with zero counts, lengths and time, instead of
        // an error.
        if (subKeys != nullptr) *subKeys = node != nullptr ? static_cast<DWORD>(node->subKeys.size()) : 0;
        if (maxSubKeyChars != nullptr) *maxSubKeyChars = longestKey;
        if (maxClassChars != nullptr) *maxClassChars = 0;
        if (values != nullptr) *values = node != nullptr ? static_cast<DWORD>(node->values.size()) : 0;
        if (maxValueNameChars != nullptr) *maxValueNameChars = longestName;
        if (maxValueBytes != nullptr) *maxValueBytes = largest;
        if (securityDescriptorBytes != nullptr) *securityDescriptorBytes = 0;
        StoreTime(lastWriteTime, node != nullptr ? node->lastWrite : 0);
        return LONG(ERROR_SUCCESS);
    });
}

LONG RegFlushKey(HKEY key)
{
    KeyTarget target;
    const LONG status = target.open(key);
    if (status != ERROR_SUCCESS) return status;
    return target.store().read([&](RegistryTree& tree) {
        KeyNode* node;
        // The answer is locate's own status, so a null node with ERROR_SUCCESS still counts as
        // success.
        return target.locate(tree, false, node);
    });
}
