/*
 * Gives window timers one process-wide time, read either from the steady clock plus an offset or
 * from a stored value that moves by hand. One lock guards the mode and both values. Leaving manual
 * mode or advancing it then wakes the message queues, whose sleeping threads compare their timers
 * with the new time.
 */
#include "Platform/Kernel/Detail/MessageClock.h"

#include <atomic>
#include <chrono>
#include <mutex>

#include "Platform/Kernel/Detail/MessageQueueTable.h"

namespace platform {
namespace {

struct ClockState {
    std::mutex lock;
    bool manual = false;
    uint64_t manualNow = 0;
    // The real clock reads as steady time plus this offset, so that going
    // back to it from a manual clock never runs time backwards.
    int64_t offset = 0;
};

ClockState& State()
{
    static auto* state = new ClockState();  // never destroyed: timers run during exit
    return *state;
}

uint64_t SteadyMs()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

}  // namespace

uint64_t MessageClock::Now()
{
    ClockState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.manual) return state.manualNow;
    return static_cast<uint64_t>(static_cast<int64_t>(SteadyMs()) + state.offset);
}

void MessageClock::UseManual()
{
    // Read before the guard below, because Now takes the same non-recursive lock.
    const uint64_t now = Now();
    ClockState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.manual) return;
    state.manual = true;
    state.manualNow = now;
}

void MessageClock::UseReal()
{
    {
        ClockState& state = State();
        std::lock_guard<std::mutex> guard(state.lock);
        if (!state.manual) return;
        state.manual = false;
        // With the manual clock at 5000 and steady time at 3000 the offset becomes 2000, so Now
        // still gives 5000.
        state.offset = static_cast<int64_t>(state.manualNow) - static_cast<int64_t>(SteadyMs());
    }
    MessageQueueTable::Instance().WakeAll();
}

bool MessageClock::IsManual()
{
    ClockState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.manual;
}

void MessageClock::Advance(uint64_t milliseconds)
{
    {
        ClockState& state = State();
        std::lock_guard<std::mutex> guard(state.lock);
        if (!state.manual) return;
        state.manualNow += milliseconds;
    }
    // Called with the clock's lock released: queues call Now while holding their own lock, so
    // waking them under this one could deadlock.
    MessageQueueTable::Instance().WakeAll();
}

}  // namespace platform
