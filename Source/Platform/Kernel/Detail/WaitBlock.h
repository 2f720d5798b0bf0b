// One thread's wait for one or several objects: registered with each object
// while the thread sleeps, satisfied (and woken) by whichever object's change
// lets it proceed. Used with the dispatcher lock held.
#pragma once

#include <condition_variable>

#include "Platform/Kernel/Waitable.h"

namespace platform {

class WaitBlock {
public:
    WaitBlock(Waitable* const* objects, DWORD count, bool waitAll, DWORD threadId);
    WaitBlock(const WaitBlock&) = delete;
    WaitBlock& operator=(const WaitBlock&) = delete;

    // The whole wait: satisfied at once, or registered and asleep until
    // satisfied or the time-out passes. Returns the WAIT_* result.
    DWORD Wait(DispatcherLock& held, DWORD milliseconds);

    // Called by an object whose state changed: when the wait can now be
    // satisfied, acquires its objects, unregisters and wakes the thread.
    bool SatisfyAndWake();

private:
    bool TrySatisfy();
    bool TrySatisfyAny();
    bool TrySatisfyAll();
    void Register();
    void Unregister();

    Waitable* const* const objects_;
    const DWORD count_;
    const bool waitAll_;
    const DWORD threadId_;
    bool done_ = false;
    DWORD result_ = 0;
    std::condition_variable wake_;
};

}  // namespace platform
