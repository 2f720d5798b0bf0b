/*
 * Maps thread ids to message queues under one lock, making a queue the first time it is asked for
 * on behalf of a live thread. Callers get shared pointers, so they can post to or wake a queue
 * after the lock is let go. When a thread ends, its entry is taken out of the map and the queue is
 * abandoned.
 */
#include "Platform/Kernel/Detail/MessageQueueTable.h"

#include <atomic>

#include "Platform/Kernel/Detail/ThreadRecord.h"

namespace platform {
namespace {

std::atomic<MessageQueueTable::ThreadEndObserver> g_threadEnd{nullptr};

}  // namespace

void MessageQueueTable::SetThreadEndObserver(ThreadEndObserver observer) { g_threadEnd = observer; }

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

std::shared_ptr<MessageQueue> MessageQueueTable::ExistingQueueOf(DWORD threadId)
{
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = queues_.find(threadId);
    return it == queues_.end() ? nullptr : it->second;
}

void MessageQueueTable::ForgetThread(DWORD threadId)
{
    // Runs before the table's lock is taken, and also for a thread that never had a queue.
    if (const ThreadEndObserver observer = g_threadEnd.load()) observer(threadId);
    std::shared_ptr<MessageQueue> dropped;
    {
        std::lock_guard<std::mutex> guard(lock_);
        const auto it = queues_.find(threadId);
        if (it == queues_.end()) return;
        dropped = std::move(it->second);
        queues_.erase(it);
    }
    dropped->Abandon();
}

void MessageQueueTable::WakeAll()
{
    // The queues are copied so that Wake runs without the table's lock; the copies keep them alive
    // if a thread is forgotten meanwhile.
    std::vector<std::shared_ptr<MessageQueue>> all;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (const auto& [id, queue] : queues_) all.push_back(queue);
    }
    for (const auto& queue : all) queue->Wake();
}

}  // namespace platform
