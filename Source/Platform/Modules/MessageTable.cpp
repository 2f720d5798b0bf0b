/*
 * Reads a message file held in borrowed memory. The constructor checks the header and each entry
 * once and copies the entries, not the texts, into a table sorted by id; Find then searches that
 * table and decodes just the text it returns. The bytes must outlive the table.
 */
#include "Platform/Modules/MessageTable.h"

#include <algorithm>
#include <cstring>

#include "Platform/Base/Errors.h"
#include "Platform/Modules/MessageFile.h"
#include "Platform/Modules/Modules.h"

namespace platform {
namespace {

uint32_t ReadU32(const unsigned char* bytes)
{
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

}  // namespace

LanguageOrder::LanguageOrder(DWORD requested)
{
    // Only the low 16 bits name a language, yet the default order needs the whole value to be 0.
    const WORD language = static_cast<WORD>(requested);
    if (requested == 0) {
        languages_ = {MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL), kDefaultLanguage};
        anyLanguage_ = true;
    } else if (language == LANG_USER_DEFAULT || language == LANG_SYSTEM_DEFAULT) {
        languages_ = {kDefaultLanguage, MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL)};
    } else {
        languages_ = {language};
    }
}

bool LanguageOrder::Accepts(WORD language) const
{
    return anyLanguage_ || std::find(languages_.begin(), languages_.end(), language) != languages_.end();
}

MessageTable::MessageTable(const void* data, size_t size) : data_(static_cast<const unsigned char*>(data)), size_(size)
{
    // Until the magic matches, the state stays NotAMessageFile; from there on each early return
    // means Damaged.
    if (size_ < kMessageFileHeaderSize || std::memcmp(data_, kMessageFileMagic, sizeof(kMessageFileMagic)) != 0) return;
    state_ = State::Damaged;
    if (ReadU32(data_ + 8) != kMessageFileVersion) return;
    const uint64_t count = ReadU32(data_ + 12);
    // Dividing avoids an overflowing product: 48 bytes leave room for (48 - 16) / 16 = 2 entries.
    // It also bounds the reserve below.
    if (count > (size_ - kMessageFileHeaderSize) / kMessageFileEntrySize) return;
    entries_.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
        const unsigned char* raw = data_ + kMessageFileHeaderSize + i * kMessageFileEntrySize;
        const Entry entry{ReadU32(raw), static_cast<WORD>(ReadU32(raw + 4)), ReadU32(raw + 8), ReadU32(raw + 12)};
        // Summed in 64 bits, since a 32-bit offset plus twice a length could wrap around and pass
        // the check.
        const uint64_t end = uint64_t(entry.offset) + uint64_t(entry.length) * 2;
        if (entry.offset % 2 != 0 || end > size_) {
            entries_.clear();
            return;
        }
        entries_.push_back(entry);
    }
    // The writer sorts; a table from elsewhere may not be, and lookups rely on it.
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const Entry& a, const Entry& b) { return a.id < b.id; });
    state_ = State::Valid;
}

std::u16string MessageTable::TextOf(const Entry& entry) const
{
    std::u16string text(entry.length, u'\0');
    const unsigned char* bytes = data_ + entry.offset;
    for (DWORD i = 0; i < entry.length; ++i) text[i] = char16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return text;
}

DWORD MessageTable::Find(DWORD messageId, const LanguageOrder& order, std::u16string* text) const
{
    const auto first = std::lower_bound(entries_.begin(), entries_.end(), messageId,
                                        [](const Entry& entry, DWORD id) { return entry.id < id; });
    auto last = first;
    while (last != entries_.end() && last->id == messageId) ++last;
    if (first == last) return ERROR_MR_MID_NOT_FOUND;
    // Language order outranks file order: the outer loop picks the first wanted language that this
    // id has.
    for (const WORD language : order.languages()) {
        for (auto it = first; it != last; ++it) {
            if (it->language == language) {
                *text = TextOf(*it);
                return ERROR_SUCCESS;
            }
        }
    }
    // With any language allowed, the fallback is the id's first entry; the stable sort keeps file
    // order within an id.
    if (!order.anyLanguage()) return ERROR_RESOURCE_LANG_NOT_FOUND;
    *text = TextOf(*first);
    return ERROR_SUCCESS;
}

}  // namespace platform
