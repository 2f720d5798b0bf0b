#include "Kernel/History/HistoryStore.h"

#include <cstring>
#include <new>
#include <utility>

#include "Common/Codes/ResultCodes.h"
#include "Common/CritSectionLock.h"
#include "Platform/Windows.h"

namespace {

constexpr size_t kFirstBuckets = 64;

// A copy of `source` into `target`; false when the copy could not be made.
bool CopyString(BSTR source, CComBSTR& target)
{
    CComBSTR copy;
    copy.Attach(source ? SysAllocStringLen(source, SysStringLen(source)) : nullptr);
    if (source && !copy) return false;
    target = std::move(copy);
    return true;
}

FILETIME Now()
{
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return now;
}

}  // namespace

CHistoryStore::CHistoryStore() : shards_(std::make_unique<Shard[]>(kShards))
{
    for (size_t i = 0; i < kShards; ++i) {
        shards_[i].buckets = std::make_unique<Node*[]>(kFirstBuckets);
        shards_[i].bucketCount = kFirstBuckets;
    }
}

CHistoryStore::~CHistoryStore() { Clear(); }

// Exact comparison, code unit by code unit: the hash and the text of every
// 16-bit unit; a null url is the empty text.
uint64_t CHistoryStore::HashOf(const OLECHAR* text, UINT length)
{
    constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
    uint64_t hash = 0x243F6A8885A308D3ull ^ length;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    const size_t size = static_cast<size_t>(length) * sizeof(OLECHAR);
    size_t at = 0;
    for (; at + 8 <= size; at += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + at, 8);
        hash = (hash ^ word) * kMultiplier;
        hash ^= hash >> 29;
    }
    uint64_t tail = 0;
    if (size > at) std::memcpy(&tail, bytes + at, size - at);
    hash = (hash ^ tail) * kMultiplier;
    hash ^= hash >> 32;
    return hash * kMultiplier;
}

CHistoryStore::Node* CHistoryStore::Shard::Find(uint64_t hash, const OLECHAR* text, UINT length) const
{
    // The shard took the low bits of the hash; the buckets take the high ones.
    for (Node* node = buckets[(hash >> 32) & (bucketCount - 1)]; node; node = node->next) {
        if (node->hash == hash && SysStringLen(node->url) == length &&
            (length == 0 || std::memcmp(node->url.m_str, text, length * sizeof(OLECHAR)) == 0)) {
            return node;
        }
    }
    return nullptr;
}

void CHistoryStore::Shard::Link(Node* node)
{
    Node*& head = buckets[(node->hash >> 32) & (bucketCount - 1)];
    node->next = head;
    head = node;
    ++count;
}

template <class Erase>
size_t CHistoryStore::Shard::Unlink(Erase erase, Node** erased)
{
    size_t removed = 0;
    for (size_t b = 0; b < bucketCount; ++b) {
        for (Node** link = &buckets[b]; *link;) {
            Node* node = *link;
            if (erase(*node)) {
                *link = node->next;
                node->next = *erased;
                *erased = node;
                ++removed;
            } else {
                link = &node->next;
            }
        }
    }
    count -= removed;
    return removed;
}

void CHistoryStore::FreeChain(Node* chain)
{
    while (chain) delete std::exchange(chain, chain->next);
}

HRESULT CHistoryStore::AddItem(HistoryItemT* item)
{
    if (!item) return E_FAIL;
    const uint64_t hash = HashOf(item->url, SysStringLen(item->url));
    Shard& shard = ShardOf(hash);
    return item->status == historyUnknown ? Lookup(shard, hash, item) : Record(shard, hash, item);
}

// A lookup of a known address hands the stored item back, with the ticks it
// has left; looking an address up does not keep it alive. An address not yet
// known is stored, as unknown.
HRESULT CHistoryStore::Lookup(Shard& shard, uint64_t hash, HistoryItemT* item)
{
    // The caller's new url: its text is the stored key's.
    CComBSTR url;
    if (!CopyString(item->url, url)) return E_OUTOFMEMORY;
    const UINT length = SysStringLen(item->url);
    // The stored name, and the caller's copy of it, made outside the lock;
    // once the copy is made the item is read again, and the copy is used
    // when the name is still the same.
    CHistoryName seen;
    CComBSTR virusName;
    for (;;) {
        CHistoryName taken;
        const FILETIME now = Now();
        HistoryItemT stored{};
        bool found = false;
        {
            CCritSectionLock guard(shard.lock);
            Node* node = shard.Find(hash, item->url, length);
            if (!node) break;
            if (node->virusName.SameAs(seen)) {
                node->timestamp = now;
                stored.status = node->status;
                stored.timestamp = node->timestamp;
                stored.userData = node->userData;
                found = true;
            } else {
                taken = node->virusName;
            }
        }
        if (found) {
            SysFreeString(item->url);
            SysFreeString(item->virusName);
            item->url = url.Detach();
            item->virusName = virusName.Detach();
            item->status = stored.status;
            item->timestamp = stored.timestamp;
            item->userData = stored.userData;
            return HIST_S_FOUND;
        }
        if (!CopyString(taken.Text(), virusName)) return E_OUTOFMEMORY;
        seen = std::move(taken);
    }
    return Insert(shard, hash, item, std::move(url));
}

// A verdict for a known address replaces the stored item and renews its
// life; for an address not yet known it is stored.
HRESULT CHistoryStore::Record(Shard& shard, uint64_t hash, HistoryItemT* item)
{
    CHistoryName virusName;
    if (!CHistoryName::Copy(item->virusName, &virusName)) return E_OUTOFMEMORY;
    const FILETIME now = Now();
    {
        CCritSectionLock guard(shard.lock);
        if (Node* node = shard.Find(hash, item->url, SysStringLen(item->url))) {
            // The url stays: its text is the caller's. The old name goes
            // with `virusName`, after the lock.
            std::swap(node->virusName, virusName);
            node->status = item->status;
            node->timestamp = now;
            node->userData = kLifeTicks;
            item->timestamp = now;
            return HIST_S_UPDATED;
        }
    }
    CComBSTR url;
    if (!CopyString(item->url, url)) return E_OUTOFMEMORY;
    return Insert(shard, hash, item, std::move(url));
}

// An address not yet known, whatever the status (a lookup included), is
// stored with a full life; the caller's life value stays as it was. Another
// caller may have stored it since this one looked: its call then counts as
// made on the stored item.
HRESULT CHistoryStore::Insert(Shard& shard, uint64_t hash, HistoryItemT* item, CComBSTR url)
{
    auto* node = new (std::nothrow) Node;
    if (!node) return E_OUTOFMEMORY;
    std::unique_ptr<Node> made(node);
    if (!CHistoryName::Copy(item->virusName, &node->virusName)) return E_OUTOFMEMORY;
    node->hash = hash;
    node->url = std::move(url);
    node->status = item->status;
    node->timestamp = Now();
    node->userData = kLifeTicks;
    bool grow = false;
    {
        CCritSectionLock guard(shard.lock);
        if (!shard.Find(hash, node->url, SysStringLen(node->url))) {
            shard.Link(made.release());
            item->timestamp = node->timestamp;
            grow = shard.count > shard.bucketCount;
        }
    }
    if (made) return item->status == historyUnknown ? Lookup(shard, hash, item) : Record(shard, hash, item);
    if (grow) Grow(shard);
    return HIST_S_ADDED;
}

void CHistoryStore::Grow(Shard& shard)
{
    size_t count = 0;
    {
        CCritSectionLock guard(shard.lock);
        count = shard.bucketCount * 2;
    }
    std::unique_ptr<Node*[]> buckets(new (std::nothrow) Node*[count]());
    // Without more buckets the chains are longer, and still right.
    if (!buckets) return;
    {
        CCritSectionLock guard(shard.lock);
        // Another caller may have grown it meanwhile.
        if (shard.bucketCount * 2 != count) return;
        std::swap(shard.buckets, buckets);
        std::swap(shard.bucketCount, count);
        shard.count = 0;
        for (size_t b = 0; b < count; ++b) {
            while (Node* node = buckets[b]) {
                buckets[b] = node->next;
                shard.Link(node);
            }
        }
    }
    // The old buckets are freed here, after the lock.
}

void CHistoryStore::Clear()
{
    for (size_t i = 0; i < kShards; ++i) {
        Node* erased = nullptr;
        {
            CCritSectionLock guard(shards_[i].lock);
            shards_[i].Unlink([](const Node&) { return true; }, &erased);
        }
        FreeChain(erased);
    }
}

size_t CHistoryStore::Tick(bool flushAll)
{
    size_t erased = 0;
    for (size_t i = 0; i < kShards; ++i) {
        Node* chain = nullptr;
        {
            CCritSectionLock guard(shards_[i].lock);
            erased += shards_[i].Unlink([flushAll](Node& node) { return --node.userData <= 0 || flushAll; }, &chain);
        }
        FreeChain(chain);
    }
    return erased;
}

size_t CHistoryStore::Size() const
{
    size_t size = 0;
    for (size_t i = 0; i < kShards; ++i) {
        CCritSectionLock guard(shards_[i].lock);
        size += shards_[i].count;
    }
    return size;
}
