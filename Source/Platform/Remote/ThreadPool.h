// The threads that run incoming calls: they grow with demand (a call that
// calls back into its caller needs a second thread while the first waits) up
// to a bound, each runs its task in the multithreaded apartment, and a
// thread left idle for a while ends, so the pool shrinks after a burst.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace platform::remote {

class ThreadPool {
public:
    static ThreadPool& Instance();
    void submit(std::function<void()> task);
    // A connection's reading: never held back by the bound, since a call
    // that waits for its reply needs it (connections are bounded instead).
    void submitReader(std::function<void()> task);

private:
    void add(std::function<void()> task, bool unbounded);
    void run();
    static constexpr int kMaxThreads = 256;
    static constexpr int kIdleSeconds = 30;
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    int threads_ = 0;
    int idle_ = 0;
};

}  // namespace platform::remote
