/*
 * Looks up the library's SetCounter once, at construction, and passes counter values to it under
 * the lock; while it is unbound the counts still run and calls return S_OK.
 */
#include "PerfCounterClient.h"

#include "Common/CritSectionLock.h"

CPerfCounterClient::CPerfCounterClient()
{
    CCritSectionLock guard(lock_);
    setCounter_ = reinterpret_cast<SetCounterProc>(library_.Resolve("SetCounter"));
}

HRESULT CPerfCounterClient::SetCounter(DWORD slot, DWORD value)
{
    CCritSectionLock guard(lock_);
    return setCounter_ != nullptr ? setCounter_(slot, value) : S_OK;
}

HRESULT CPerfCounterClient::Increment(DWORD slot)
{
    CCritSectionLock guard(lock_);
    // Slots must lie in 12 to 20; slot 13 uses counts_[1].
    DWORD& count = counts_[slot - kFirstSlot];
    ++count;
    return setCounter_ != nullptr ? setCounter_(slot, count) : S_OK;
}

HRESULT CPerfCounterClient::Decrement(DWORD slot)
{
    CCritSectionLock guard(lock_);
    DWORD& count = counts_[slot - kFirstSlot];
    // The count is unsigned, so decrementing 0 would wrap around.
    if (count > 0) --count;
    return setCounter_ != nullptr ? setCounter_(slot, count) : S_OK;
}
