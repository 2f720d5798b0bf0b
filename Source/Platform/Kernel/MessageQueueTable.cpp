#include "Platform/Kernel/Detail/MessageQueueTable.h"

#include "Platform/Kernel/Detail/ThreadRecord.h"

namespace platform {

MessageQueueTable& MessageQueueTable::Instance()
{
    static auto* table = new MessageQueueTable();  // never destroyed: threads end during exit
    return *table;
}

std::shared_ptr<MessageQueue> MessageQueueTable::QueueOf(DWORD threadId)
{
    std::lock_guard<std::mutex> guard(lock_);
    // Checked under the table's lock: a thread that ends forgets its queue
    // after it stops being live, so no queue outlives its thread.
    if (!ThreadRecord::IsLive(threadId)) return nullptr;
    auto& queue = queues_[threadId];
    if (!queue) queue = std::make_shared<MessageQueue>();
    return queue;
}

void MessageQueueTable::ForgetThread(DWORD threadId)
{
    std::shared_ptr<MessageQueue> dropped;
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = queues_.find(threadId);
    if (it == queues_.end()) return;
    dropped = std::move(it->second);
    queues_.erase(it);
}

}  // namespace platform
