// The registry's key tree in memory: keys with their values, the ids that let
// an open handle find its key again after the tree was re-read from disk, and
// the keys that every machine has.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Platform/Base/Types.h"

namespace platform::registry {

// Names are looked up by this form: upper case over ASCII and Latin-1.
std::u16string FoldName(std::u16string_view name);
// Now, as FILETIME ticks (100 ns since 1601).
ULONGLONG NowFileTime();

struct RegValue {
    std::u16string name;  // as it was first written
    std::u16string folded;
    DWORD type = 0;
    std::vector<BYTE> data;  // exactly as given
};

struct KeyNode {
    uint64_t id = 0;
    std::u16string name;
    KeyNode* parent = nullptr;
    ULONGLONG lastWrite = 0;
    // Hive roots and the keys that every machine has cannot be deleted.
    bool isProtected = false;
    // By folded name, which is also the order of enumeration.
    std::map<std::u16string, std::unique_ptr<KeyNode>> subKeys;
    // In the order in which they were first set.
    std::vector<RegValue> values;

    KeyNode* subKey(std::u16string_view name) const;
    const RegValue* value(std::u16string_view name) const;
    // "HKEY_LOCAL_MACHINE\SOFTWARE\Classes".
    std::u16string path() const;
    size_t depth() const;
};

enum class Hive { LocalMachine, Users };

class RegistryTree {
public:
    // Deepest key below a hive root; deeper keys are refused.
    static constexpr size_t kMaxDepth = 512;
    // The longest key name, value name and value; longer ones are refused
    // when written and when the file is loaded.
    static constexpr size_t kMaxKeyNameChars = 255;
    static constexpr size_t kMaxValueNameChars = 16383;
    static constexpr size_t kMaxValueBytes = size_t(16) << 20;
    static constexpr uint64_t kFirstFreeId = 16;

    // The skeleton of a fresh machine, or only the hive roots (for a tree that
    // is about to be read from its file).
    explicit RegistryTree(bool skeleton = true);
    RegistryTree(RegistryTree&&) = default;
    RegistryTree& operator=(RegistryTree&&) = default;

    KeyNode& hive(Hive which) const;
    // The hive root whose long name is `name`, or null.
    KeyNode* hiveNamed(std::u16string_view name) const;
    KeyNode* find(uint64_t id) const;

    // A new key with a fresh id (the parent must not have one of that name).
    KeyNode* addSubKey(KeyNode& parent, std::u16string_view name);
    // A key read from the file with its stored id; null when the id is taken.
    KeyNode* insertSubKey(KeyNode& parent, std::u16string_view name, uint64_t id);
    void removeSubKey(KeyNode& parent, std::u16string_view name);
    // Deletes every value and every subkey that may be deleted (protected ones
    // are emptied instead).
    void clear(KeyNode& key);
    void setValue(KeyNode& key, std::u16string_view name, DWORD type, std::vector<BYTE> data);
    bool deleteValue(KeyNode& key, std::u16string_view name);
    // Adds the keys that every machine has where they are missing.
    void ensureSkeleton();

    // Counts every change, so that a writer knows whether to commit.
    uint64_t changes() const { return changes_; }
    uint64_t generation = 0;
    uint64_t nextId = kFirstFreeId;

private:
    KeyNode* attach(KeyNode& parent, std::u16string_view name, uint64_t id);
    void forget(KeyNode& key);
    void touch(KeyNode& key);
    KeyNode* ensureChild(KeyNode& parent, std::u16string_view name, uint64_t preferredId);

    std::unique_ptr<KeyNode> machine_;
    std::unique_ptr<KeyNode> users_;
    std::unordered_map<uint64_t, KeyNode*> byId_;
    uint64_t changes_ = 0;
};

}  // namespace platform::registry
