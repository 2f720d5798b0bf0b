// The scan history's store: a map from an address to its last verdict, whose
// items run out of life after a number of expiry passes. One lock guards the
// map for every operation and for each pass, so the store is safe to share
// between the COM callers and the expiry thread.
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "Common/CritSection.h"
#include "Interfaces/History.h"
#include "Platform/Com/ComBstr.h"

class CHistoryStore {
public:
    // The life that storing or updating an item gives it, in passes.
    static constexpr LONG kLifeTicks = 100;

    CHistoryStore() = default;
    CHistoryStore(const CHistoryStore&) = delete;
    CHistoryStore& operator=(const CHistoryStore&) = delete;

    // Stores, updates or looks up the item by its url: HIST_S_ADDED,
    // HIST_S_UPDATED or HIST_S_FOUND; E_FAIL for a null item; E_OUTOFMEMORY
    // when a string cannot be copied (nothing changes then).
    HRESULT AddItem(HistoryItemT* item);
    // Forgets every item.
    void Clear();
    // One expiry pass: every item loses one tick of life and those left
    // without life are erased; `flushAll` erases every item. Answers how many
    // were erased.
    size_t Tick(bool flushAll);

    size_t Size() const;

private:
    struct StoredItem {
        CComBSTR url;
        HistoryStatusT status = historyUnknown;
        FILETIME timestamp{};
        LONG userData = 0;
        CComBSTR virusName;
    };

    // Exact comparison, code unit by code unit; a null url is the empty text.
    static std::u16string KeyOf(BSTR url);
    static FILETIME Now();

    HRESULT Insert(std::u16string key, HistoryItemT* item);
    static HRESULT Update(StoredItem& stored, HistoryItemT* item);
    static HRESULT CopyBack(StoredItem& stored, HistoryItemT* item);

    mutable CCritSection lock_;
    std::map<std::u16string, StoredItem> items_;
};
