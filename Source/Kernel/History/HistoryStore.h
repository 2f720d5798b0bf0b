// The scan history's store: a map from an address to its last verdict, whose
// items run out of life after a number of expiry passes. It is safe to share
// between the COM callers and the expiry thread, and made for many callers at
// once: the map is split into shards by a hash of the address, each with its
// own lock, so that callers of different shards never wait for each other; a
// lookup hashes the caller's own text (no key is built for it); and nothing is
// allocated or freed while a lock is held, so that no caller waits on another
// one's allocation. Each operation on an item is atomic with respect to that
// item; an expiry pass, and clearing, visit the shards one after the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "Common/CritSection.h"
#include "Interfaces/History.h"
#include "Kernel/History/HistoryName.h"
#include "Platform/Com/ComBstr.h"

class CHistoryStore {
public:
    // The life that storing or updating an item gives it, in passes.
    static constexpr LONG kLifeTicks = 100;

    CHistoryStore();
    ~CHistoryStore();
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
    // A stored item, in the chain of its bucket. The url is the key.
    struct Node {
        Node* next = nullptr;
        uint64_t hash = 0;
        CComBSTR url;
        HistoryStatusT status = historyUnknown;
        FILETIME timestamp{};
        LONG userData = 0;
        CHistoryName virusName;
    };
    // One part of the map: a chained hash table under its own lock. Aligned
    // so that two shards' locks never share a cache line.
    struct alignas(128) Shard {
        mutable CCritSection lock;
        std::unique_ptr<Node*[]> buckets;
        size_t bucketCount = 0;
        size_t count = 0;

        Node* Find(uint64_t hash, const OLECHAR* text, UINT length) const;
        void Link(Node* node);
        // Unlinks every node for which `erase(node)` is true into `erased`.
        template <class Erase>
        size_t Unlink(Erase erase, Node** erased);
    };
    static constexpr size_t kShards = 64;

    static uint64_t HashOf(const OLECHAR* text, UINT length);
    Shard& ShardOf(uint64_t hash) { return shards_[hash % kShards]; }

    HRESULT Lookup(Shard& shard, uint64_t hash, HistoryItemT* item);
    HRESULT Record(Shard& shard, uint64_t hash, HistoryItemT* item);
    HRESULT Insert(Shard& shard, uint64_t hash, HistoryItemT* item, CComBSTR url);
    // Called by the caller that made a shard fuller than its buckets.
    static void Grow(Shard& shard);
    static void FreeChain(Node* chain);

    std::unique_ptr<Shard[]> shards_;
};
