// The message queues of the process by thread id. A queue is made when a live
// thread is first posted to or reads, and dropped when the thread ends.
#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>

#include "Platform/Kernel/Detail/MessageQueue.h"

namespace platform {

class MessageQueueTable {
public:
    static MessageQueueTable& Instance();

    // The queue of a live thread (made when missing); null for an id that
    // names no live thread.
    std::shared_ptr<MessageQueue> QueueOf(DWORD threadId);
    void ForgetThread(DWORD threadId);

private:
    std::mutex lock_;
    std::unordered_map<DWORD, std::shared_ptr<MessageQueue>> queues_;
};

}  // namespace platform
