/*
 * Keeps one process-wide table of resource entries, keyed by module file path, and looks entries
 * up by type, name and language. Registration parses a module's blob into entries whose data still
 * points into that blob. Lookups hand out plain pointers to entries the table owns, so a pointer
 * lasts only until its module is unregistered or its path is registered again. A single mutex
 * guards the table, and it is released before a caller uses the result.
 */
#include "Platform/Ui/Detail/ResourceTable.h"

#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include "Platform/Base/Strings.h"
#include "Platform/Com/Registrar.h"
#include "Platform/Modules/Modules.h"
#include "Platform/Ui/ResourceRegistration.h"

namespace platform::ui {
namespace {

struct ModuleResources {
    const void* anchor = nullptr;
    // Filled before the record enters the table and not changed afterwards, so entry addresses
    // stay stable while the record lives.
    std::vector<ResourceEntry> entries;
};

struct Table {
    std::mutex lock;
    std::map<std::u16string, std::shared_ptr<ModuleResources>> modules;
};

Table& Resources()
{
    static auto* table = new Table();  // never destroyed: modules unload during exit
    return *table;
}

// Copies the bytes because records and texts may sit at unaligned offsets.
uint32_t Read32(const unsigned char* p)
{
    uint32_t value;
    std::memcpy(&value, p, 4);
    return value;
}

// A zero-terminated UTF-16 text at `offset`; false when it runs out of the blob.
bool ReadText(const unsigned char* blob, size_t size, uint32_t offset, std::u16string& text)
{
    text.clear();
    // Testing at + 1 keeps both bytes of a unit inside the blob; an offset past the end skips the
    // loop and fails.
    for (size_t at = offset; at + 1 < size; at += 2) {
        char16_t unit;
        std::memcpy(&unit, blob + at, 2);
        if (unit == 0) return true;
        text.push_back(unit);
    }
    return false;
}

// The blob's entries, each checked to lie inside it; false for a damaged blob.
bool ParseBlob(const unsigned char* blob, size_t size, std::vector<ResourceEntry>& entries)
{
    static const char kMagic[8] = {'U', 'B', 'R', 'S', 'R', 'C', '1', '\0'};
    if (size < 12 || std::memcmp(blob, kMagic, 8) != 0) return false;
    const uint32_t count = Read32(blob + 8);
    // Dividing avoids an overflow in count * 24: a 60-byte blob has room for (60 - 12) / 24 = 2
    // records.
    if (count > (size - 12) / 24) return false;
    for (uint32_t i = 0; i < count; ++i) {
        const unsigned char* record = blob + 12 + 24 * static_cast<size_t>(i);
        ResourceEntry entry;
        const uint32_t type = Read32(record);
        const uint32_t name = Read32(record + 4);
        const uint32_t language = Read32(record + 8);
        const uint32_t offset = Read32(record + 12);
        const uint32_t length = Read32(record + 16);
        const uint32_t flags = Read32(record + 20);
        // The first test keeps the subtraction from wrapping. With size 100, offset 90 and length
        // 20, 20 > 10 rejects the blob.
        if (offset > size || length > size - offset) return false;
        entry.typeIsText = (flags & 1) != 0;
        entry.nameIsText = (flags & 2) != 0;
        // Depending on its flag bit, the field is either the blob offset of a text or a number
        // that must fit 16 bits.
        if (entry.typeIsText ? !ReadText(blob, size, type, entry.typeText) : type > 0xFFFF) return false;
        if (entry.nameIsText ? !ReadText(blob, size, name, entry.nameText) : name > 0xFFFF) return false;
        entry.typeId = entry.typeIsText ? 0 : type;
        entry.nameId = entry.nameIsText ? 0 : name;
        entry.language = static_cast<WORD>(language);
        entry.data = blob + offset;
        entry.size = length;
        entries.push_back(std::move(entry));
    }
    return true;
}

// Text is compared exactly. Keys from ResourceKey::From went through WideUpper, so stored text
// matches them only if it is already in that form.
bool Matches(bool isText, DWORD id, const std::u16string& text, const ResourceKey& key)
{
    return isText == key.isText && (isText ? text == key.text : id == key.id);
}

}  // namespace

// Parsing and path lookup run before the lock is taken; if either fails, the table stays as it
// was.
void RegisterModuleResources(const void* anchor, const unsigned char* blob, size_t size)
{
    auto module = std::make_shared<ModuleResources>();
    module->anchor = anchor;
    if (!ParseBlob(blob, size, module->entries)) return;
    const std::u16string path = ModulePathOf(anchor);
    if (path.empty()) return;
    Table& table = Resources();
    std::lock_guard<std::mutex> guard(table.lock);
    table.modules[path] = std::move(module);
}

// Searches by anchor, so no path has to be resolved during unload, and a record that has since
// replaced this one under the same path is left alone.
void UnregisterModuleResources(const void* anchor)
{
    Table& table = Resources();
    std::lock_guard<std::mutex> guard(table.lock);
    for (auto it = table.modules.begin(); it != table.modules.end(); ++it) {
        if (it->second->anchor == anchor) {
            table.modules.erase(it);
            return;
        }
    }
}

// Values that pass IS_INTRESOURCE, null included, become numeric ids. "#123" becomes id 123, while
// "#", "#12a" and "#70000" stay text.
ResourceKey ResourceKey::From(LPCWSTR value)
{
    ResourceKey key;
    if (IS_INTRESOURCE(value)) {
        key.id = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(value));
        return key;
    }
    const std::u16string text(value);
    if (text.size() > 1 && text[0] == u'#') {
        DWORD number = 0;
        bool digits = true;
        for (size_t i = 1; i < text.size() && digits; ++i) {
            // The bound on number stops further digits before the multiplication can overflow;
            // 70000 still gets through here and is turned down after the loop.
            digits = text[i] >= u'0' && text[i] <= u'9' && number < 0x10000;
            number = number * 10 + static_cast<DWORD>(text[i] - u'0');
        }
        if (digits && number <= 0xFFFF) {
            key.id = number;
            return key;
        }
    }
    key.isText = true;
    key.text = WideUpper(text);
    return key;
}

std::u16string ResourceKey::Display() const
{
    if (isText) return text;
    return u"#" + Widen(std::to_string(id));
}

std::u16string ModulePathOfHandle(HMODULE module)
{
    WCHAR path[4096];
    const DWORD length = GetModuleFileNameW(module, path, 4096);
    // A length that fills the buffer means the path was cut off, so it counts as a failure.
    if (length == 0 || length >= 4096) return {};
    // The same form as the registration's (the resolved path of the file).
    std::error_code error;
    const auto canonical = std::filesystem::canonical(Narrow(std::u16string_view(path, length)), error);
    return error ? std::u16string(path, length) : Widen(canonical.string());
}

// A negative language takes the first entry that matches type and name. Otherwise an exact
// language wins, and the first match is the fallback: with entries in languages 7 and 9, asking
// for 12 returns the one in 7.
const ResourceEntry* FindModuleResource(const std::u16string& modulePath, const ResourceKey& type,
                                        const ResourceKey& name, int language)
{
    Table& table = Resources();
    std::lock_guard<std::mutex> guard(table.lock);
    const auto it = table.modules.find(modulePath);
    if (it == table.modules.end()) return nullptr;
    const ResourceEntry* any = nullptr;
    for (const ResourceEntry& entry : it->second->entries) {
        if (!Matches(entry.typeIsText, entry.typeId, entry.typeText, type)) continue;
        if (!Matches(entry.nameIsText, entry.nameId, entry.nameText, name)) continue;
        if (language < 0 || entry.language == language) return &entry;
        if (!any) any = &entry;
    }
    return any;
}

// Compares addresses without dereferencing the argument, so a stale pointer may be passed. The
// answer holds only until another thread changes the table.
bool IsLiveResource(const void* entry)
{
    Table& table = Resources();
    std::lock_guard<std::mutex> guard(table.lock);
    for (const auto& [path, module] : table.modules)
        for (const ResourceEntry& e : module->entries)
            if (&e == entry) return true;
    return false;
}

}  // namespace platform::ui
