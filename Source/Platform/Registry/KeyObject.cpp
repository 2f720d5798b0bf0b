/*
 * Translates the arguments of registry calls into terms the registry tree works with: access masks
 * become plain key rights, subkey strings become lists of names, and an HKEY becomes a node. The
 * last takes two steps on one fresh KeyTarget: open records the store, the rights and either a
 * predefined handle or a key id, and locate then looks up the node in the tree it is given.
 * Because the target keeps no node pointer, locate can be repeated on another tree.
 */
#include "Platform/Registry/KeyObject.h"

#include <unistd.h>

namespace platform::registry {
namespace {

// The longest key name that Windows allows.
constexpr size_t kMaxKeyNameChars = RegistryTree::kMaxKeyNameChars;

// The current user's key below HKEY_USERS: the numeric user id.
std::u16string UserKeyName()
{
    const std::string uid = std::to_string(static_cast<unsigned long>(::geteuid()));
    return std::u16string(uid.begin(), uid.end());
}

}  // namespace

REGSAM MapKeyAccess(REGSAM desired)
{
    // Specific rights pass through beside the mapped ones: GENERIC_READ | KEY_SET_VALUE becomes
    // KEY_READ | KEY_SET_VALUE.
    REGSAM rights = desired & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL | MAXIMUM_ALLOWED |
                                KEY_WOW64_32KEY | KEY_WOW64_64KEY);
    if (desired & (GENERIC_ALL | MAXIMUM_ALLOWED)) rights |= KEY_ALL_ACCESS;
    if (desired & (GENERIC_READ | GENERIC_EXECUTE)) rights |= KEY_READ;
    if (desired & GENERIC_WRITE) rights |= KEY_WRITE;
    return rights;
}

LONG SplitSubKey(LPCWSTR subKey, std::vector<std::u16string>& names)
{
    names.clear();
    if (subKey == nullptr) return ERROR_SUCCESS;
    const std::u16string_view path(subKey);
    if (!path.empty() && path.front() == u'\\') return ERROR_BAD_PATHNAME;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(u'\\', start);
        if (end == std::u16string_view::npos) end = path.size();
        if (end > start) {
            if (end - start > kMaxKeyNameChars) return ERROR_INVALID_PARAMETER;
            // "A\\B\" gives A and B, since an empty part fails end > start. After an error, names
            // may still hold the parts before the bad one.
            names.emplace_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return ERROR_SUCCESS;
}

LONG KeyTarget::open(HKEY key)
{
    if (key == HKEY_CLASSES_ROOT || key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE || key == HKEY_USERS) {
        store_ = RegistryStore::Current();
        predefined_ = key;
        access_ = KEY_ALL_ACCESS;
        return ERROR_SUCCESS;
    }
    const auto object = LookupHandleAs<KeyObject>(key);
    if (!object) return ERROR_INVALID_HANDLE;
    store_ = object->store;
    id_ = object->id;
    access_ = object->access;
    return ERROR_SUCCESS;
}

LONG KeyTarget::locate(RegistryTree& tree, bool create, KeyNode*& node) const
{
    node = nullptr;
    if (predefined_ == nullptr) {
        node = tree.find(id_);
        return node != nullptr ? LONG(ERROR_SUCCESS) : LONG(ERROR_KEY_DELETED);
    }
    if (predefined_ == HKEY_LOCAL_MACHINE) {
        node = &tree.hive(Hive::LocalMachine);
    } else if (predefined_ == HKEY_USERS) {
        node = &tree.hive(Hive::Users);
    } else if (predefined_ == HKEY_CLASSES_ROOT) {
        // The skeleton guarantees both keys.
        node = tree.hive(Hive::LocalMachine).subKey(u"SOFTWARE")->subKey(u"Classes");
    } else {
        KeyNode& users = tree.hive(Hive::Users);
        const std::u16string name = UserKeyName();
        node = users.subKey(name);
        // Without create the node stays null while the status is success, so callers must check
        // the pointer too.
        if (node == nullptr && create) node = tree.addSubKey(users, name);
    }
    return ERROR_SUCCESS;
}

}  // namespace platform::registry
