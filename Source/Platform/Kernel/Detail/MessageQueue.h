// One thread's queue of posted messages and its pending quit.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

#include "Platform/Kernel/Messages.h"

namespace platform {

class MessageQueue {
public:
    void Post(const MSG& message);
    void PostQuit(int exitCode);
    // The oldest message within the filter, or a pending quit once no such
    // message is left; waits for one when `wait`. False when none (only
    // without `wait`).
    bool Take(MSG* message, UINT filterMin, UINT filterMax, bool remove, bool wait);

private:
    bool TakeLocked(MSG* message, UINT filterMin, UINT filterMax, bool remove);

    std::mutex lock_;
    std::condition_variable arrived_;
    std::deque<MSG> messages_;
    bool quitPending_ = false;
    int quitCode_ = 0;
};

}  // namespace platform
