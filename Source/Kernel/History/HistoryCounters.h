// The history's binding to the counter library: the count of updated items
// that it publishes, and the sign word that tells it to empty itself. One
// binding serves every history of the process; when the counter library is
// not registered every call does nothing.
#pragma once

#include <atomic>
#include <memory>

#include "Common/CounterLibrary.h"
#include "Common/CritSection.h"
#include "Platform/Base/Types.h"

class CHistoryCounters {
public:
    // The counter slots the history uses.
    static constexpr DWORD kUpdatedSlot = 11;  // items updated in this process
    static constexpr DWORD kFlushSignSlot = 1;  // its sign word ...
    static constexpr DWORD kFlushSignValue = 100;  // ... at this value empties the history

    CHistoryCounters() = default;
    ~CHistoryCounters();
    CHistoryCounters(const CHistoryCounters&) = delete;
    CHistoryCounters& operator=(const CHistoryCounters&) = delete;

    // The binding of this process, shared by its histories. The caller keeps
    // the reference, so that the library stays loaded while it may be called.
    static std::shared_ptr<CHistoryCounters> Process();

    // Binds to the counter library unless that was done already.
    void Bind();
    bool IsBound() const { return setCounter_.load() != nullptr; }

    // The sign word of the slot, or 0 without the export.
    DWORD ReadSign(DWORD slot) const;
    // Whether the sign asks for the history to be emptied.
    bool FlushRequested() const { return ReadSign(kFlushSignSlot) == kFlushSignValue; }
    // One more item updated: the count goes to its slot.
    void CountUpdate();
    LONG UpdateCount() const { return updates_.load(); }

private:
    using SetCounterFn = HRESULT (*)(DWORD slot, DWORD value);
    using GetSignFn = HRESULT (*)(DWORD slot, DWORD* value);

    CCritSection lock_;
    std::unique_ptr<CCounterLibrary> library_;
    std::atomic<SetCounterFn> setCounter_{nullptr};
    std::atomic<GetSignFn> getSign_{nullptr};
    std::atomic<LONG> updates_{0};
};
