#include "Kernel/History/HistoryStore.h"

#include <utility>

#include "Common/Codes/ResultCodes.h"
#include "Common/CritSectionLock.h"
#include "Platform/Windows.h"

namespace {

// A copy of `source` into `target`; false when the copy could not be made.
bool CopyString(BSTR source, CComBSTR& target)
{
    CComBSTR copy;
    copy.Attach(source ? SysAllocStringLen(source, SysStringLen(source)) : nullptr);
    if (source && !copy) return false;
    target = std::move(copy);
    return true;
}

}  // namespace

std::u16string CHistoryStore::KeyOf(BSTR url)
{
    return url ? std::u16string(url, SysStringLen(url)) : std::u16string();
}

FILETIME CHistoryStore::Now()
{
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return now;
}

HRESULT CHistoryStore::AddItem(HistoryItemT* item)
{
    if (!item) return E_FAIL;
    std::u16string key = KeyOf(item->url);
    CCritSectionLock guard(lock_);
    const auto found = items_.find(key);
    if (found == items_.end()) return Insert(std::move(key), item);
    if (item->status != historyUnknown) return Update(found->second, item);
    return CopyBack(found->second, item);
}

// An address not yet known, whatever the status (a lookup included), is
// stored with a full life; the caller's life value stays as it was.
HRESULT CHistoryStore::Insert(std::u16string key, HistoryItemT* item)
{
    StoredItem stored;
    if (!CopyString(item->url, stored.url) || !CopyString(item->virusName, stored.virusName)) return E_OUTOFMEMORY;
    item->timestamp = Now();
    stored.status = item->status;
    stored.timestamp = item->timestamp;
    stored.userData = kLifeTicks;
    items_.emplace(std::move(key), std::move(stored));
    return HIST_S_ADDED;
}

// A verdict for a known address replaces the stored item and renews its life.
HRESULT CHistoryStore::Update(StoredItem& stored, HistoryItemT* item)
{
    StoredItem replacement;
    if (!CopyString(item->url, replacement.url) || !CopyString(item->virusName, replacement.virusName))
        return E_OUTOFMEMORY;
    item->timestamp = Now();
    replacement.status = item->status;
    replacement.timestamp = item->timestamp;
    replacement.userData = kLifeTicks;
    stored = std::move(replacement);
    return HIST_S_UPDATED;
}

// A lookup of a known address hands the stored item back, with the ticks it
// has left; looking an address up does not keep it alive.
HRESULT CHistoryStore::CopyBack(StoredItem& stored, HistoryItemT* item)
{
    CComBSTR url;
    CComBSTR virusName;
    if (!CopyString(stored.url, url) || !CopyString(stored.virusName, virusName)) return E_OUTOFMEMORY;
    stored.timestamp = Now();
    SysFreeString(item->url);
    SysFreeString(item->virusName);
    item->url = url.Detach();
    item->virusName = virusName.Detach();
    item->status = stored.status;
    item->timestamp = stored.timestamp;
    item->userData = stored.userData;
    return HIST_S_FOUND;
}

void CHistoryStore::Clear()
{
    CCritSectionLock guard(lock_);
    items_.clear();
}

size_t CHistoryStore::Tick(bool flushAll)
{
    CCritSectionLock guard(lock_);
    size_t erased = 0;
    for (auto it = items_.begin(); it != items_.end();) {
        --it->second.userData;
        if (flushAll || it->second.userData <= 0) {
            it = items_.erase(it);
            ++erased;
        } else {
            ++it;
        }
    }
    return erased;
}

size_t CHistoryStore::Size() const
{
    CCritSectionLock guard(lock_);
    return items_.size();
}
