// A clock for the HTTP rules objects that the test moves: time stands still
// until the test advances it, and every advance gives each running timer
// thread one tick and returns once the tick ran.
#pragma once

#include <condition_variable>
#include <mutex>
#include <set>

#include "Kernel/BusinessRules/RulesClock.h"

namespace rulestest {

class ManualClock : public rules::CRulesClock {
public:
    // Put in place as the module's clock until destroyed.
    explicit ManualClock(ULONGLONG start = 100000);
    ~ManualClock() override;
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    ULONGLONG NowSeconds() override;
    std::unique_ptr<rules::CTickSource> MakeTickSource() override;

    // Moves the clock on by `seconds` without a tick.
    void Move(ULONGLONG seconds);
    // Moves the clock on by `seconds` and gives every timer one tick; false
    // when a tick did not run within the time.
    bool Tick(ULONGLONG seconds = 1, int timeoutMs = 10000);
    // Timer threads that run on this clock now.
    size_t Timers();

private:
    class Source;
    friend class Source;

    std::mutex lock_;
    std::condition_variable handled_;
    ULONGLONG now_;
    std::set<Source*> sources_;
};

}  // namespace rulestest
