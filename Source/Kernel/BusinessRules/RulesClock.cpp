/*
 * Gives the rules objects their time and their one-second ticks. Clock() answers the clock last
 * placed with SetClock, or the machine's when the atomic pointer is null; timer threads get their
 * tick sources from that clock.
 */
#include "Kernel/BusinessRules/RulesClock.h"

#include <atomic>

#include "Platform/Base/Handles.h"

namespace rules {

namespace {

// A manual-reset waitable timer that is due one second after it is armed.
class CSecondTimer final : public CTickSource {
public:
    CSecondTimer() : timer_(CreateWaitableTimerW(nullptr, TRUE, nullptr)) {}
    ~CSecondTimer() override
    {
        if (timer_) CancelWaitableTimer(timer_.get());
    }
    HANDLE Handle() const override { return timer_.get(); }
    BOOL Arm() override
    {
        LARGE_INTEGER due;
        due.QuadPart = -10000000LL;  // one second, relative, in 100-ns units
        // Period 0 makes the timer fire once, so it has to be armed again for the next tick;
        // arming also clears the previous signal.
        return SetWaitableTimer(timer_.get(), &due, 0, nullptr, nullptr, FALSE);
    }

private:
    platform::ScopedKernelHandle timer_;
};

class CMachineClock final : public CRulesClock {
public:
    // Whole seconds, rounded down: 1999 ms gives 1.
    ULONGLONG NowSeconds() override { return GetTickCount64() / 1000; }
    std::unique_ptr<CTickSource> MakeTickSource() override
    {
        auto source = std::make_unique<CSecondTimer>();
        // The constructor cannot report failure, so a missing handle is turned into a null source
        // here.
        if (source->Handle() == nullptr) return nullptr;
        return source;
    }
};

CMachineClock g_machineClock;
std::atomic<CRulesClock*> g_clock{nullptr};

}  // namespace

CRulesClock& Clock()
{
    CRulesClock* clock = g_clock.load();
    return clock != nullptr ? *clock : g_machineClock;
}

void SetClock(CRulesClock* clock) { g_clock.store(clock); }

}  // namespace rules
