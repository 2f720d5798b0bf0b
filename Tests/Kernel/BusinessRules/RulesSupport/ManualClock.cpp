/*
 * Replaces the rules clock with a time that tests advance by hand. Tick sources enter themselves
 * in the clock's set; Tick signals their events and waits until their handled counts rise. One
 * lock guards the time, the set and the counts. Sources refer back to the clock, so they must be
 * gone before it is destroyed.
 */
#include "ManualClock.h"

#include <chrono>
#include <map>

#include "Platform/Base/Handles.h"

namespace rulestest {

class ManualClock::Source final : public rules::CTickSource {
public:
    // The event resets itself, so one signal releases one wait.
    explicit Source(ManualClock& clock) : clock_(clock), event_(CreateEventW(nullptr, FALSE, FALSE, nullptr))
    {
        std::lock_guard<std::mutex> guard(clock_.lock_);
        clock_.sources_.insert(this);
    }
    ~Source() override
    {
        {
            std::lock_guard<std::mutex> guard(clock_.lock_);
            clock_.sources_.erase(this);
        }
        // Wakes a Tick that would otherwise wait for a source that has gone.
        clock_.handled_.notify_all();
    }
    HANDLE Handle() const override { return event_.get(); }
    // Nothing to arm: the signal comes from Tick.
    BOOL Arm() override { return TRUE; }
    void Handled() override
    {
        {
            std::lock_guard<std::mutex> guard(clock_.lock_);
            ++handled;
        }
        clock_.handled_.notify_all();
    }

    unsigned long handled = 0;  // under the clock's lock

private:
    ManualClock& clock_;
    platform::ScopedKernelHandle event_;
};

ManualClock::ManualClock(ULONGLONG start) : now_(start) { rules::SetClock(this); }

ManualClock::~ManualClock() { rules::SetClock(nullptr); }

ULONGLONG ManualClock::NowSeconds()
{
    std::lock_guard<std::mutex> guard(lock_);
    return now_;
}

std::unique_ptr<rules::CTickSource> ManualClock::MakeTickSource() { return std::make_unique<Source>(*this); }

void ManualClock::Move(ULONGLONG seconds)
{
    std::lock_guard<std::mutex> guard(lock_);
    now_ += seconds;
}

bool ManualClock::Tick(ULONGLONG seconds, int timeoutMs)
{
    // Held from the snapshot until the wait, so a fast handler can't raise its count before the
    // old one is noted.
    std::unique_lock<std::mutex> guard(lock_);
    now_ += seconds;
    std::map<Source*, unsigned long> before;
    for (Source* source : sources_) {
        before[source] = source->handled;
        SetEvent(source->Handle());
    }
    // Each tick ran, or its timer stopped meanwhile.
    return handled_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
        // Membership is checked before the pointer is used, as the source may have been destroyed
        // during the wait.
        for (const auto& [source, count] : before)
            if (sources_.count(source) != 0 && source->handled == count) return false;
        return true;
    });
}

size_t ManualClock::Timers()
{
    std::lock_guard<std::mutex> guard(lock_);
    return sources_.size();
}

}  // namespace rulestest
