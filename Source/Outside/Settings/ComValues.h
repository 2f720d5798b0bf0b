// Values crossing the subset interfaces: BSTRs in and out, and task-memory
// arrays of records whose strings the receiver frees.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "Platform/Base/Bstr.h"
#include "Platform/Base/Errors.h"
#include "Platform/Com/ComApi.h"

namespace settings {

// Texts longer than this are refused: nothing a caller stores is near it.
constexpr size_t kMaxTextLength = 1u << 20;

inline bool TextIn(BSTR text, std::u16string& out)
{
    const UINT length = SysStringLen(text);
    if (length > kMaxTextLength) return false;
    out.assign(text ? text : u"", length);
    return true;
}

inline BSTR NewBstr(const std::u16string& text) { return SysAllocStringLen(text.data(), static_cast<UINT>(text.size())); }

inline HRESULT TextOut(const std::u16string& text, BSTR* out)
{
    if (!out) return E_POINTER;
    *out = NewBstr(text);
    return *out ? S_OK : E_OUTOFMEMORY;
}

// Fills a new task-memory array from `entries`. fill(record, entry) returns
// false when a string cannot be made; clear(record) frees a record's strings.
template <class Record, class Entry, class Fill, class Clear>
HRESULT ArrayOut(const std::vector<Entry>& entries, LONG* count, Record** out, Fill fill, Clear clear)
{
    if (!count || !out) return E_POINTER;
    *count = 0;
    *out = nullptr;
    if (entries.empty()) return S_OK;
    auto* block = static_cast<Record*>(CoTaskMemAlloc(entries.size() * sizeof(Record)));
    if (!block) return E_OUTOFMEMORY;
    std::memset(static_cast<void*>(block), 0, entries.size() * sizeof(Record));
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!fill(block[i], entries[i])) {
            for (size_t j = 0; j <= i; ++j) clear(block[j]);
            CoTaskMemFree(block);
            return E_OUTOFMEMORY;
        }
    }
    *count = static_cast<LONG>(entries.size());
    *out = block;
    return S_OK;
}

}  // namespace settings
