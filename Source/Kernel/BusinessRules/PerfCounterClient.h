// Sets the business rules' performance counters through the counter library,
// bound late. Each instance keeps its own running counts.
#pragma once

#include "Common/CounterLibrary.h"
#include "Common/CritSection.h"
#include "Platform/Base/Types.h"

class CPerfCounterClient {
public:
    CPerfCounterClient();

    // Calls the library's SetCounter under the lock; 0 when it is unbound.
    HRESULT SetCounter(DWORD slot, DWORD value);
    // Web responses passed directly, held back in the normal pump (a held
    // response that turns into a trickled one is taken off again), and
    // trickled in the complex pump.
    HRESULT IncrementCounter12() { return Increment(12); }
    HRESULT IncrementCounter13() { return Increment(13); }
    HRESULT DecrementCounter13() { return Decrement(13); }
    HRESULT IncrementCounter14() { return Increment(14); }
    // FTP transfers passed without a scan, and FTP scans started.
    HRESULT IncrementCounter15() { return Increment(15); }
    HRESULT IncrementCounter17() { return Increment(17); }
    // HTTP bodies passed without a scan, and HTTP bodies handled by the rules.
    HRESULT IncrementCounter18() { return Increment(18); }
    HRESULT IncrementCounter19() { return Increment(19); }

private:
    using SetCounterProc = HRESULT (*)(DWORD slot, DWORD value);
    static constexpr DWORD kFirstSlot = 12;
    static constexpr DWORD kLastSlot = 20;

    HRESULT Increment(DWORD slot);
    // Never below 0.
    HRESULT Decrement(DWORD slot);

    CCritSection lock_;
    CCounterLibrary library_;
    SetCounterProc setCounter_ = nullptr;
    DWORD counts_[kLastSlot - kFirstSlot + 1] = {};
};
