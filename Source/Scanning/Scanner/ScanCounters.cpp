#include "ScanCounters.h"

namespace scanner {

CScanCounters::CScanCounters() : library_(std::make_unique<CCounterLibrary>())
{
    setCounter_ = reinterpret_cast<SetCounterFn>(library_->Resolve("SetCounter"));
    setCounter64_ = reinterpret_cast<SetCounter64Fn>(library_->Resolve("SetCounter64"));
    ClearSlots();
}

CScanCounters::CScanCounters(SetCounterFn setCounter, SetCounter64Fn setCounter64)
    : setCounter_(setCounter), setCounter64_(setCounter64)
{
    ClearSlots();
}

void CScanCounters::ClearSlots()
{
    for (DWORD slot = 1; slot <= 64; ++slot) {
        if (setCounter_ != nullptr) setCounter_(slot, 0);
        if (setCounter64_ != nullptr) setCounter64_(slot, 0);
    }
}

void CScanCounters::Unbind()
{
    setCounter_ = nullptr;
    setCounter64_ = nullptr;
    library_.reset();
}

void CScanCounters::Count(DWORD slot)
{
    if (setCounter_ == nullptr || slot < 1 || slot > 9) return;
    InterlockedIncrement(&counters_[slot - 1]);
    Publish(Mark(slot));
}

LONG CScanCounters::PendingIncrement()
{
    const LONG value = InterlockedIncrement(&counters_[slotQueueLength - 1]);
    Publish(Mark(slotQueueLength));
    return value;
}

LONG CScanCounters::PendingDecrement()
{
    const LONG value = InterlockedDecrement(&counters_[slotQueueLength - 1]);
    Publish(Mark(slotQueueLength));
    return value;
}

LONG CScanCounters::Pending() const { return __atomic_load_n(&counters_[slotQueueLength - 1], __ATOMIC_SEQ_CST); }

void CScanCounters::AddBytes(ULONGLONG bytes) { InterlockedExchangeAdd64(&bytes_, bytes); }

void CScanCounters::WriteKilobytes() { Publish(kKilobytesMark); }

ULONGLONG CScanCounters::Bytes() const { return __atomic_load_n(&bytes_, __ATOMIC_SEQ_CST); }

LONG CScanCounters::Value(DWORD slot) const
{
    if (slot < 1 || slot > 10) return 0;
    return __atomic_load_n(&counters_[slot - 1], __ATOMIC_SEQ_CST);
}

void CScanCounters::Publish(uint32_t marks)
{
    if (setCounter_ == nullptr && setCounter64_ == nullptr) return;
    // A change and the write of its value are two steps: a thread that stalls
    // between them (preempted, or faulting on the shared section) would land
    // an old value after a newer one, and the section would keep it. So one
    // thread at a time stores, always the values as they are when it stores.
    // A thread that finds another one storing leaves its mark to that one,
    // which takes up new marks before it lets go and looks once more after.
    marked_.fetch_or(marks);
    while (!publishing_.exchange(true)) {
        for (uint32_t pending; (pending = marked_.exchange(0)) != 0;) Store(pending);
        publishing_.store(false);
        if (marked_.load() == 0) return;
    }
}

void CScanCounters::Store(uint32_t marks) const
{
    for (DWORD slot = 1; slot <= slotQueueLength; ++slot) {
        if ((marks & Mark(slot)) != 0 && setCounter_ != nullptr) setCounter_(slot, static_cast<DWORD>(Value(slot)));
    }
    if ((marks & kKilobytesMark) != 0 && setCounter64_ != nullptr) setCounter64_(1, Bytes() / 1024);
}

}  // namespace scanner
