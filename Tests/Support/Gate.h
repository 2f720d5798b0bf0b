// A gate that callers pass while it is open and wait at while it is closed,
// with a bound, so that a broken test cannot hang; it counts who arrived, so a
// test knows that a thread has reached the point it holds.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace testsupport {

class Gate {
public:
    explicit Gate(bool open = true) : open_(open) {}
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    void Close()
    {
        std::lock_guard<std::mutex> guard(lock_);
        open_ = false;
    }
    void Open()
    {
        {
            std::lock_guard<std::mutex> guard(lock_);
            open_ = true;
        }
        changed_.notify_all();
    }
    // Marks the arrival, then waits until the gate is open; false when the
    // bound passed first.
    bool Pass(std::chrono::milliseconds bound = std::chrono::seconds(60))
    {
        std::unique_lock<std::mutex> guard(lock_);
        ++arrivals_;
        changed_.notify_all();
        return changed_.wait_for(guard, bound, [this] { return open_; });
    }
    // Waits until `count` callers have arrived in all.
    bool WaitArrivals(int count, std::chrono::milliseconds bound = std::chrono::seconds(20))
    {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, bound, [&] { return arrivals_ >= count; });
    }
    int Arrivals()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return arrivals_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool open_;
    int arrivals_ = 0;
};

}  // namespace testsupport
