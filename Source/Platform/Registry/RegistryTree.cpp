/*
 * Two hive roots own the whole key tree through their maps of subkeys, while byId_ keeps plain
 * pointers to the same nodes for lookup by id. New keys below the roots enter both through attach,
 * and a removed subtree leaves byId_ through forget before its nodes are destroyed. Names are
 * compared in folded form, while path() shows them as given. Edits end in touch, which stamps the
 * key and raises the change count; insertSubKey bypasses it. Nothing here locks, so callers must
 * serialise access.
 */
#include "Platform/Registry/RegistryTree.h"

#include <algorithm>
#include <chrono>

#include "Platform/Base/Strings.h"

namespace platform::registry {
namespace {

// These fixed ids lie below kFirstFreeId (16), where nextId starts, so a fresh key does not take
// one of them.
constexpr uint64_t kMachineId = 1;
constexpr uint64_t kUsersId = 2;
constexpr uint64_t kSoftwareId = 3;
constexpr uint64_t kClassesId = 4;
constexpr uint64_t kSystemId = 5;
// FILETIME of the Unix epoch.
constexpr ULONGLONG kUnixEpochTicks = 116444736000000000ull;

std::unique_ptr<KeyNode> MakeHive(const char16_t* name, uint64_t id)
{
    auto node = std::make_unique<KeyNode>();
    node->id = id;
    node->name = name;
    node->isProtected = true;
    node->lastWrite = NowFileTime();
    return node;
}

}  // namespace

std::u16string FoldName(std::u16string_view name) { return WideUpper(name); }

ULONGLONG NowFileTime()
{
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    // One second after the Unix epoch gives 1000000000 / 100 = 10000000 ticks, to which the
    // epoch's own tick count is added.
    const auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100;
    return kUnixEpochTicks + static_cast<ULONGLONG>(ticks);
}

KeyNode* KeyNode::subKey(std::u16string_view name) const
{
    const auto it = subKeys.find(FoldName(name));
    return it == subKeys.end() ? nullptr : it->second.get();
}

const RegValue* KeyNode::value(std::u16string_view name) const
{
    const std::u16string folded = FoldName(name);
    // A linear scan, because the vector keeps the order of first setting. The pointer returned
    // goes stale once a value is added to or deleted from this key.
    for (const auto& value : values) {
        if (value.folded == folded) return &value;
    }
    return nullptr;
}

std::u16string KeyNode::path() const
{
    std::vector<const KeyNode*> chain;
    for (const KeyNode* node = this; node != nullptr; node = node->parent) chain.push_back(node);
    std::u16string out;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (!out.empty()) out.push_back(u'\\');
        out += (*it)->name;
    }
    return out;
}

// A hive root has depth 0, SOFTWARE 1 and Classes 2.
size_t KeyNode::depth() const
{
    size_t depth = 0;
    for (const KeyNode* node = parent; node != nullptr; node = node->parent) ++depth;
    return depth;
}

RegistryTree::RegistryTree(bool skeleton)
    : machine_(MakeHive(u"HKEY_LOCAL_MACHINE", kMachineId)), users_(MakeHive(u"HKEY_USERS", kUsersId))
{
    // The roots do not pass through attach, so they are indexed here. The pointers survive a move
    // of the tree, since only ownership of the heap nodes moves.
    byId_[kMachineId] = machine_.get();
    byId_[kUsersId] = users_.get();
    if (skeleton) ensureSkeleton();
}

KeyNode& RegistryTree::hive(Hive which) const { return which == Hive::LocalMachine ? *machine_ : *users_; }

KeyNode* RegistryTree::hiveNamed(std::u16string_view name) const
{
    const std::u16string folded = FoldName(name);
    if (folded == u"HKEY_LOCAL_MACHINE") return machine_.get();
    if (folded == u"HKEY_USERS") return users_.get();
    return nullptr;
}

KeyNode* RegistryTree::find(uint64_t id) const
{
    const auto it = byId_.find(id);
    return it == byId_.end() ? nullptr : it->second;
}

// The caller must have ruled out a subkey of the same folded name and an id in use: emplace does
// not replace an existing entry, yet byId_ would still be pointed at the new node.
KeyNode* RegistryTree::attach(KeyNode& parent, std::u16string_view name, uint64_t id)
{
    auto node = std::make_unique<KeyNode>();
    node->id = id;
    node->name = std::u16string(name);
    node->parent = &parent;
    node->lastWrite = NowFileTime();
    KeyNode* raw = node.get();
    parent.subKeys.emplace(FoldName(name), std::move(node));
    byId_[id] = raw;
    // Keeps nextId above the ids attached: 40 moves it from 16 to 41, while 3 leaves it at 16.
    nextId = std::max(nextId, id + 1);
    return raw;
}

KeyNode* RegistryTree::addSubKey(KeyNode& parent, std::u16string_view name)
{
    while (byId_.count(nextId) != 0) ++nextId;
    KeyNode* node = attach(parent, name, nextId);
    touch(parent);
    return node;
}

// Also refuses id 0 and a name the parent already has. The parent is not touched, so loading keys
// does not count as a change.
KeyNode* RegistryTree::insertSubKey(KeyNode& parent, std::u16string_view name, uint64_t id)
{
    if (id == 0 || byId_.count(id) != 0 || parent.subKey(name) != nullptr) return nullptr;
    return attach(parent, name, id);
}

// Removes the subtree from the index only; the caller erases the owning map entry afterwards,
// while the nodes are still alive here.
void RegistryTree::forget(KeyNode& key)
{
    for (auto& [folded, child] : key.subKeys) forget(*child);
    byId_.erase(key.id);
}

// A missing name changes nothing. isProtected is not consulted here, unlike in clear.
void RegistryTree::removeSubKey(KeyNode& parent, std::u16string_view name)
{
    const auto it = parent.subKeys.find(FoldName(name));
    if (it == parent.subKeys.end()) return;
    forget(*it->second);
    parent.subKeys.erase(it);
    touch(parent);
}

void RegistryTree::clear(KeyNode& key)
{
    if (!key.values.empty()) {
        key.values.clear();
        touch(key);
    }
    for (auto it = key.subKeys.begin(); it != key.subKeys.end();) {
        if (it->second->isProtected) {
            // A protected key keeps its node and id, so pointers to it stay valid while its
            // contents go.
            clear(*it->second);
            ++it;
        } else {
            forget(*it->second);
            it = key.subKeys.erase(it);
            // Each removed subkey counts separately: a key with values and two unprotected subkeys
            // adds 3 to changes_.
            touch(key);
        }
    }
}

void RegistryTree::setValue(KeyNode& key, std::u16string_view name, DWORD type, std::vector<BYTE> data)
{
    const std::u16string folded = FoldName(name);
    const auto it =
        std::find_if(key.values.begin(), key.values.end(), [&](const RegValue& v) { return v.folded == folded; });
    if (it != key.values.end()) {
        // Writing what is there already changes nothing (and commits nothing).
        if (it->type == type && it->data == data) return;
        // A value set again keeps its place and the case of its first name.
        it->type = type;
        it->data = std::move(data);
    } else {
        key.values.push_back(RegValue{std::u16string(name), folded, type, std::move(data)});
    }
    touch(key);
}

bool RegistryTree::deleteValue(KeyNode& key, std::u16string_view name)
{
    const std::u16string folded = FoldName(name);
    const auto it =
        std::find_if(key.values.begin(), key.values.end(), [&](const RegValue& v) { return v.folded == folded; });
    if (it == key.values.end()) return false;
    key.values.erase(it);
    touch(key);
    return true;
}

void RegistryTree::touch(KeyNode& key)
{
    key.lastWrite = NowFileTime();
    ++changes_;
}

KeyNode* RegistryTree::ensureChild(KeyNode& parent, std::u16string_view name, uint64_t preferredId)
{
    KeyNode* child = parent.subKey(name);
    if (child == nullptr) {
        // With the preferred id free, attach leaves the parent's time and the change count alone;
        // the fallback through addSubKey touches the parent.
        child = byId_.count(preferredId) == 0 ? attach(parent, name, preferredId) : addSubKey(parent, name);
    }
    // Set on a key that already existed too, so one loaded from the file becomes protected as
    // well.
    child->isProtected = true;
    return child;
}

void RegistryTree::ensureSkeleton()
{
    KeyNode* software = ensureChild(*machine_, u"SOFTWARE", kSoftwareId);
    ensureChild(*software, u"Classes", kClassesId);
    ensureChild(*machine_, u"SYSTEM", kSystemId);
}

}  // namespace platform::registry
