#include "Platform/Kernel/Detail/TimerQueue.h"

#include <thread>

#include "Platform/Kernel/Time.h"

namespace platform {
namespace {

using Ticks = std::chrono::duration<LONGLONG, std::ratio<1, 10000000>>;  // FILETIME units
constexpr ULONGLONG kUnixEpoch = 116444736000000000ull;
// Relative due times are cut to a century, far beyond any use, so that the
// clock arithmetic cannot overflow.
constexpr LONGLONG kLongestRelative = 100LL * 366 * 86400 * 10000000;

ULONGLONG WallNow()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

std::chrono::system_clock::time_point WallPoint(ULONGLONG fileTime)
{
    const Ticks sinceEpoch(static_cast<LONGLONG>(fileTime) - static_cast<LONGLONG>(kUnixEpoch));
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(sinceEpoch));
}

}  // namespace

TimerQueue& TimerQueue::Instance()
{
    static TimerQueue* queue = new TimerQueue();  // never destroyed: its thread runs until the process ends
    return *queue;
}

void TimerQueue::Arm(const std::shared_ptr<WaitableTimer>& timer, LONGLONG dueTime, LONG period)
{
    Arming arming;
    arming.timer = timer;
    arming.period = std::chrono::milliseconds(period);
    if (dueTime > 0) {
        arming.absolute = true;
        arming.wallDue = static_cast<ULONGLONG>(dueTime);
    } else {
        const LONGLONG relative = dueTime < -kLongestRelative ? kLongestRelative : -dueTime;
        arming.steadyDue = Steady::now() + std::chrono::duration_cast<Steady::duration>(Ticks(relative));
    }
    std::lock_guard<std::mutex> guard(lock_);
    // Under the queue's lock, so that an expiry of the old arming cannot
    // signal the timer after this reset.
    timer->Reset();
    armed_[timer.get()] = arming;
    if (!running_) {
        running_ = true;
        std::thread([this] { Run(); }).detach();
    }
    changed_.notify_one();
}

void TimerQueue::Disarm(WaitableTimer* timer)
{
    std::lock_guard<std::mutex> guard(lock_);
    armed_.erase(timer);
}

void TimerQueue::Run()
{
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
        std::vector<std::shared_ptr<WaitableTimer>> fired;
        FireDue(fired);
        if (!fired.empty()) {
            // The last reference to a timer may go here, and its destructor
            // disarms it under the queue's lock.
            lock.unlock();
            fired.clear();
            lock.lock();
            continue;
        }
        WaitForEarliest(lock);
    }
}

void TimerQueue::FireDue(std::vector<std::shared_ptr<WaitableTimer>>& fired)
{
    const ULONGLONG wallNow = WallNow();
    const Steady::time_point steadyNow = Steady::now();
    for (auto it = armed_.begin(); it != armed_.end();) {
        Arming& arming = it->second;
        const bool due = arming.absolute ? arming.wallDue <= wallNow : arming.steadyDue <= steadyNow;
        if (!due) {
            ++it;
            continue;
        }
        auto timer = arming.timer.lock();
        if (!timer || arming.period.count() == 0) {
            it = armed_.erase(it);
        } else {
            // Later expiries keep to the period's grid; expiries missed while
            // the process was held up are skipped, not repeated in a burst.
            Steady::time_point next = (arming.absolute ? steadyNow : arming.steadyDue) + arming.period;
            if (next <= steadyNow) next = steadyNow + arming.period;
            arming.absolute = false;
            arming.steadyDue = next;
            ++it;
        }
        if (timer) {
            timer->Set();
            fired.push_back(std::move(timer));
        }
    }
}

void TimerQueue::WaitForEarliest(std::unique_lock<std::mutex>& lock)
{
    if (armed_.empty()) {
        changed_.wait(lock);
        return;
    }
    const ULONGLONG wallNow = WallNow();
    const Steady::time_point steadyNow = Steady::now();
    const Arming* earliest = nullptr;
    Steady::duration earliestIn = Steady::duration::max();
    for (const auto& entry : armed_) {
        const Arming& arming = entry.second;
        const Steady::duration in = arming.absolute
            ? std::chrono::duration_cast<Steady::duration>(Ticks(static_cast<LONGLONG>(arming.wallDue - wallNow)))
            : arming.steadyDue - steadyNow;
        if (in < earliestIn) {
            earliestIn = in;
            earliest = &arming;
        }
    }
    // Copies: the entry may go while the lock is released in the wait.
    if (earliest->absolute) {
        const auto due = WallPoint(earliest->wallDue);
        changed_.wait_until(lock, due);
    } else {
        const Steady::time_point due = earliest->steadyDue;
        changed_.wait_until(lock, due);
    }
}

}  // namespace platform
