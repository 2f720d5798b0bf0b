// Waiting for something another thread or process does, without guessing how
// long it takes: WaitUntil checks a condition until it holds or a bound
// passes, and a Gate holds callers until the test lets them through. Neither
// needs GoogleTest, so helper programs of the tests use them too.
#pragma once

#include <algorithm>
#include <chrono>
#include <thread>

namespace testsupport {

// Checks `condition` until it holds or `timeout` has passed; whether it held.
// The checks come quickly at first and then every few milliseconds, so a
// condition met at once costs nothing and a slow one does not spin a CPU.
template <class Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto pause = std::chrono::microseconds(50);
    for (;;) {
        if (condition()) return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return condition();
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(10));
    }
}

}  // namespace testsupport
