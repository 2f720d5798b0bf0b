// A virus name as the history stores it: the store's own copy, never changed,
// shared by count with the lookups that copy it for their callers, so that a
// lookup can take the name under the store's lock and copy it after leaving
// the lock. The last holder frees it.
#pragma once

#include <atomic>
#include <new>
#include <utility>

#include "Platform/Base/Bstr.h"

class CHistoryName {
public:
    CHistoryName() = default;  // no name
    ~CHistoryName() { Release(); }
    CHistoryName(const CHistoryName& other) : block_(other.block_)
    {
        if (block_) block_->refs.fetch_add(1, std::memory_order_relaxed);
    }
    CHistoryName(CHistoryName&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
    CHistoryName& operator=(CHistoryName other) noexcept
    {
        std::swap(block_, other.block_);
        return *this;
    }

    // The store's copy of `text` (none for a null text); false when it could
    // not be made.
    static bool Copy(BSTR text, CHistoryName* name)
    {
        CHistoryName made;
        if (text) {
            made.block_ = new (std::nothrow) Block{{1}, SysAllocStringLen(text, SysStringLen(text))};
            if (!made.block_ || !made.block_->text) return false;
        }
        *name = std::move(made);
        return true;
    }

    // The name, or null.
    BSTR Text() const { return block_ ? block_->text : nullptr; }
    // The same copy (not only the same text).
    bool SameAs(const CHistoryName& other) const { return block_ == other.block_; }

private:
    struct Block {
        std::atomic<long> refs;
        BSTR text;
    };

    void Release()
    {
        if (block_ && block_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            SysFreeString(block_->text);
            delete block_;
        }
        block_ = nullptr;
    }

    Block* block_ = nullptr;
};
