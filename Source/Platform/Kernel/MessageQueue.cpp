#include "Platform/Kernel/Detail/MessageQueue.h"

#include <algorithm>

#include "Platform/Kernel/CompletionPort.h"

namespace platform {

void MessageQueue::Post(const MSG& message)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        messages_.push_back(message);
    }
    // Only the owning thread reads its queue.
    arrived_.notify_all();
}

void MessageQueue::PostQuit(int exitCode)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        quitPending_ = true;
        quitCode_ = exitCode;
    }
    arrived_.notify_all();
}

bool MessageQueue::Take(MSG* message, UINT filterMin, UINT filterMax, bool remove, bool wait)
{
    if (!wait) {
        std::lock_guard<std::mutex> guard(lock_);
        return TakeLocked(message, filterMin, filterMax, remove);
    }
    const BlockingScope blocking;
    std::unique_lock<std::mutex> lock(lock_);
    arrived_.wait(lock, [&] { return TakeLocked(message, filterMin, filterMax, remove); });
    return true;
}

bool MessageQueue::TakeLocked(MSG* message, UINT filterMin, UINT filterMax, bool remove)
{
    const bool any = filterMin == 0 && filterMax == 0;
    const auto wanted = [&](const MSG& m) {
        return any || m.message == WM_QUIT || (m.message >= filterMin && m.message <= filterMax);
    };
    const auto it = std::find_if(messages_.begin(), messages_.end(), wanted);
    if (it != messages_.end()) {
        *message = *it;
        if (remove) messages_.erase(it);
        return true;
    }
    if (!quitPending_) return false;
    *message = MSG{};
    message->message = WM_QUIT;
    message->wParam = static_cast<WPARAM>(quitCode_);
    if (remove) quitPending_ = false;
    return true;
}

}  // namespace platform
