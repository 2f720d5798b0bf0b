// The message queues of the process by thread id. A queue is made when a live
// thread is first posted to or reads, and dropped when the thread ends.
#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "Platform/Kernel/Detail/MessageQueue.h"

namespace platform {

class MessageQueueTable {
public:
    static MessageQueueTable& Instance();

    // The queue of a live thread (made when missing); null for an id that
    // names no live thread.
    std::shared_ptr<MessageQueue> QueueOf(DWORD threadId);
    // The queue only when it exists already.
    std::shared_ptr<MessageQueue> ExistingQueueOf(DWORD threadId);
    void ForgetThread(DWORD threadId);
    // Wakes every queue (the message clock moved).
    void WakeAll();

    // Told when a thread's queue is dropped at the thread's end, before the
    // queue answers its waiting senders (the window model destroys the
    // thread's windows then).
    using ThreadEndObserver = void (*)(DWORD threadId);
    static void SetThreadEndObserver(ThreadEndObserver observer);

private:
    std::mutex lock_;
    std::unordered_map<DWORD, std::shared_ptr<MessageQueue>> queues_;
};

}  // namespace platform
