/*
 * Carries out one thread's wait on one or several objects, with the dispatcher lock held except
 * while asleep. Wait tries to finish at once; failing that, it enters the block in each object's
 * waiter list and sleeps. The thread that signals an object then acquires on the sleeper's behalf
 * through SatisfyAndWake and leaves the result in the block.
 */
#include "Platform/Kernel/Detail/WaitBlock.h"

#include <algorithm>
#include <chrono>

#include "Platform/Base/Errors.h"
#include "Platform/Kernel/CompletionPort.h"
#include "Platform/Kernel/Waits.h"

namespace platform {

WaitBlock::WaitBlock(Waitable* const* objects, DWORD count, bool waitAll, DWORD threadId)
    : objects_(objects), count_(count), waitAll_(waitAll), threadId_(threadId)
{
}

DWORD WaitBlock::Wait(DispatcherLock& held, DWORD milliseconds)
{
    if (TrySatisfy()) return result_;
    if (milliseconds == 0) return WAIT_TIMEOUT;
    Register();
    const BlockingScope blocking;
    auto& lock = held.lock();
    if (milliseconds == INFINITE) {
        wake_.wait(lock, [this] { return done_; });
    } else {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        if (!wake_.wait_until(lock, deadline, [this] { return done_; })) {
            // The block must leave the lists before Wait returns, or a later WakeWaiters would
            // follow a dangling pointer.
            Unregister();
            return WAIT_TIMEOUT;
        }
    }
    return result_;
}

bool WaitBlock::SatisfyAndWake()
{
    if (!TrySatisfy()) return false;
    Unregister();
    wake_.notify_one();
    return true;
}

bool WaitBlock::TrySatisfy()
{
    return waitAll_ ? TrySatisfyAll() : TrySatisfyAny();
}

// The lowest index wins, as on Windows, so that a busy object early in the
// list can starve later ones: callers order their handles by priority.
bool WaitBlock::TrySatisfyAny()
{
    for (DWORD i = 0; i < count_; ++i) {
        if (!objects_[i]->IsSignalledFor(threadId_)) continue;
        const bool abandoned = objects_[i]->Acquire(threadId_);
        result_ = (abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
        done_ = true;
        return true;
    }
    return false;
}

// Nothing is acquired unless everything can be: a partial acquisition would
// steal an auto-reset signal from another waiter.
bool WaitBlock::TrySatisfyAll()
{
    for (DWORD i = 0; i < count_; ++i) {
        if (!objects_[i]->IsSignalledFor(threadId_)) return false;
    }
    DWORD firstAbandoned = count_;
    for (DWORD i = 0; i < count_; ++i) {
        // Acquire stands first in the condition so that it runs for every object, also after an
        // abandoned one was found.
        if (objects_[i]->Acquire(threadId_) && firstAbandoned == count_) firstAbandoned = i;
    }
    // If objects 1 and 2 of three were abandoned, the result is 0x80 + 1 = 0x81.
    result_ = firstAbandoned == count_ ? WAIT_OBJECT_0 : WAIT_ABANDONED_0 + firstAbandoned;
    done_ = true;
    return true;
}

void WaitBlock::Register()
{
    for (DWORD i = 0; i < count_; ++i) objects_[i]->waiters_.push_back(this);
}

void WaitBlock::Unregister()
{
    for (DWORD i = 0; i < count_; ++i) {
        auto& waiters = objects_[i]->waiters_;
        // An object listed twice in a wait for any holds this block twice; the first pass removes
        // both entries.
        waiters.erase(std::remove(waiters.begin(), waiters.end(), this), waiters.end());
    }
}

}  // namespace platform
