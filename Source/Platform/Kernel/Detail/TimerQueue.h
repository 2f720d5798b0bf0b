// The process's armed waitable timers and the one thread that fires them.
// Relative due times run on the monotonic clock; absolute ones on the wall
// clock until their first expiry, so that a clock change moves them as it
// moves the wall clock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "Platform/Kernel/Detail/WaitableTimer.h"

namespace platform {

class TimerQueue {
public:
    static TimerQueue& Instance();

    // Clears the timer's signal and (re)arms it. `dueTime` as SetWaitableTimer
    // takes it; `period` in milliseconds, 0 for one expiry.
    void Arm(const std::shared_ptr<WaitableTimer>& timer, LONGLONG dueTime, LONG period);
    void Disarm(WaitableTimer* timer);

private:
    using Steady = std::chrono::steady_clock;
    struct Arming {
        std::weak_ptr<WaitableTimer> timer;
        bool absolute = false;
        ULONGLONG wallDue = 0;  // FILETIME, while absolute
        Steady::time_point steadyDue;
        std::chrono::milliseconds period{0};
    };

    TimerQueue() = default;
    void Run();
    void FireDue(std::vector<std::shared_ptr<WaitableTimer>>& fired);
    void WaitForEarliest(std::unique_lock<std::mutex>& lock);

    std::mutex lock_;  // taken before the dispatcher lock, never after it
    std::condition_variable changed_;
    std::unordered_map<WaitableTimer*, Arming> armed_;
    bool running_ = false;
};

}  // namespace platform
