/*
 * Tracks which thread ids are live and cleans up when a thread ends. A thread is registered by a
 * thread-local object on its first call to Current; that object's End takes the id out of the set,
 * leaves the completion port, abandons the thread's mutexes and forgets its queue.
 */
#include "Platform/Kernel/Detail/ThreadRecord.h"

#include <unistd.h>

#include <mutex>
#include <unordered_set>

#include "Platform/Kernel/CompletionPort.h"
#include "Platform/Kernel/Detail/MessageQueueTable.h"
#include "Platform/Kernel/Detail/MutexOwnership.h"

namespace platform {
namespace {

struct LiveThreads {
    std::mutex lock;
    std::unordered_set<DWORD> ids;
};

LiveThreads& Live()
{
    static LiveThreads* live = new LiveThreads();  // never destroyed: threads end during exit
    return *live;
}

// One per thread, made on first use; its destructor runs when the thread ends.
class Registration {
public:
    Registration() : id_(static_cast<DWORD>(gettid()))
    {
        LiveThreads& live = Live();
        std::lock_guard<std::mutex> guard(live.lock);
        live.ids.insert(id_);
    }
    ~Registration() { End(); }

    DWORD id() const { return id_; }
    // Null once the thread has ended, so that no port is stored after the point where it would be
    // left.
    std::shared_ptr<CompletionPort>* activePort() { return ended_ ? nullptr : &activePort_; }

    void End()
    {
        // End can run twice, through EndCurrent and again from the destructor; the second call
        // does nothing.
        if (ended_) return;
        ended_ = true;
        {
            // The id goes before ForgetThread, or a late post could make a new queue. The lock is
            // released first because QueueOf takes the table's lock and then this one; holding
            // this one into ForgetThread would reverse that order and could deadlock.
            LiveThreads& live = Live();
            std::lock_guard<std::mutex> guard(live.lock);
            live.ids.erase(id_);
        }
        if (activePort_) {
            activePort_->Leave();
            activePort_.reset();
        }
        AbandonMutexesOwnedBy(id_);
        MessageQueueTable::Instance().ForgetThread(id_);
    }

private:
    const DWORD id_;
    bool ended_ = false;
    std::shared_ptr<CompletionPort> activePort_;
};

Registration& Current()
{
    static thread_local Registration registration;
    return registration;
}

}  // namespace

DWORD ThreadRecord::CurrentId()
{
    return Current().id();
}

bool ThreadRecord::IsLive(DWORD threadId)
{
    LiveThreads& live = Live();
    std::lock_guard<std::mutex> guard(live.lock);
    return live.ids.count(threadId) != 0;
}

std::shared_ptr<CompletionPort>* ThreadRecord::ActivePort()
{
    return Current().activePort();
}

void ThreadRecord::EndCurrent()
{
    Current().End();
}

}  // namespace platform
