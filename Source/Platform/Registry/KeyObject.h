// An open registry key: an entry of the process's handle table that names a
// key of one machine's registry by its id, with the rights it was opened for.
// The id outlives re-reads of the file; a deleted key's id is gone for good, so
// its handles answer ERROR_KEY_DELETED.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Platform/Base/Handles.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Registry/RegistryStore.h"

namespace platform::registry {

class KeyObject : public KernelObject {
public:
    KeyObject(std::shared_ptr<RegistryStore> store, uint64_t id, REGSAM access)
        : store(std::move(store)), id(id), access(access)
    {
    }

    const std::shared_ptr<RegistryStore> store;
    const uint64_t id;
    const REGSAM access;
};

// What a HKEY argument names: a predefined key of the current machine root or
// an open key.
class KeyTarget {
public:
    // ERROR_INVALID_HANDLE for a handle that is no open key.
    LONG open(HKEY key);

    bool isPredefined() const { return predefined_ != nullptr; }
    bool allows(REGSAM rights) const { return (access_ & rights) == rights; }
    RegistryStore& store() const { return *store_; }
    const std::shared_ptr<RegistryStore>& sharedStore() const { return store_; }

    // The key in `tree`. With `create`, a missing key of the current user is
    // made; without it, that key is answered as null (it reads as empty).
    // ERROR_KEY_DELETED when the open key is gone.
    LONG locate(RegistryTree& tree, bool create, KeyNode*& node) const;

private:
    std::shared_ptr<RegistryStore> store_;
    HKEY predefined_ = nullptr;
    uint64_t id_ = 0;
    REGSAM access_ = 0;
};

// Rights asked for, with the generic ones mapped to the key rights.
REGSAM MapKeyAccess(REGSAM desired);

// Splits a subkey path at '\' (a trailing '\' and empty parts are ignored).
// ERROR_BAD_PATHNAME for a leading '\', ERROR_INVALID_PARAMETER for a name
// longer than a key name may be.
LONG SplitSubKey(LPCWSTR subKey, std::vector<std::u16string>& names);

}  // namespace platform::registry
