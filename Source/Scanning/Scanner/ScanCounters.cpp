#include "ScanCounters.h"

namespace scanner {

CScanCounters::CScanCounters() : library_(std::make_unique<CCounterLibrary>())
{
    setCounter_ = reinterpret_cast<SetCounterFn>(library_->Resolve("SetCounter"));
    setCounter64_ = reinterpret_cast<SetCounter64Fn>(library_->Resolve("SetCounter64"));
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
    const LONG value = InterlockedIncrement(&counters_[slot - 1]);
    setCounter_(slot, static_cast<DWORD>(value));
}

LONG CScanCounters::PendingIncrement()
{
    const LONG value = InterlockedIncrement(&counters_[slotQueueLength - 1]);
    if (setCounter_ != nullptr) setCounter_(slotQueueLength, static_cast<DWORD>(value));
    return value;
}

LONG CScanCounters::PendingDecrement()
{
    const LONG value = InterlockedDecrement(&counters_[slotQueueLength - 1]);
    if (setCounter_ != nullptr) setCounter_(slotQueueLength, static_cast<DWORD>(value));
    return value;
}

LONG CScanCounters::Pending() const { return __atomic_load_n(&counters_[slotQueueLength - 1], __ATOMIC_SEQ_CST); }

void CScanCounters::AddBytes(ULONGLONG bytes) { InterlockedExchangeAdd64(&bytes_, bytes); }

void CScanCounters::WriteKilobytes()
{
    if (setCounter64_ != nullptr) setCounter64_(1, Bytes() / 1024);
}

ULONGLONG CScanCounters::Bytes() const { return __atomic_load_n(&bytes_, __ATOMIC_SEQ_CST); }

LONG CScanCounters::Value(DWORD slot) const
{
    if (slot < 1 || slot > 10) return 0;
    return __atomic_load_n(&counters_[slot - 1], __ATOMIC_SEQ_CST);
}

}  // namespace scanner
