// Objects that a thread can wait for (events, threads, timers, mutexes, and
// whatever another concern makes waitable, such as processes). All of them
// share one dispatcher lock, so that a wait for all of several objects can
// acquire them atomically; each waiting thread sleeps on its own condition
// variable and is woken only by the objects it waits for.
#pragma once

#include <mutex>
#include <vector>

#include "Platform/Base/Handles.h"

namespace platform {

class WaitBlock;

// Held while the state of any waitable object is read or changed.
class DispatcherLock {
public:
    DispatcherLock();
    DispatcherLock(const DispatcherLock&) = delete;
    DispatcherLock& operator=(const DispatcherLock&) = delete;
    std::unique_lock<std::mutex>& lock() { return lock_; }

private:
    std::unique_lock<std::mutex> lock_;
};

class Waitable : public KernelObject {
public:
    Waitable() = default;
    ~Waitable() override;
    Waitable(const Waitable&) = delete;
    Waitable& operator=(const Waitable&) = delete;

    // Both are called with the dispatcher lock held.
    // Whether a wait by the thread `threadId` would be satisfied now.
    virtual bool IsSignalledFor(DWORD threadId) const = 0;
    // A wait by `threadId` has been satisfied by this object: carry out the
    // wait's side effect (an auto-reset object clears, a mutex becomes owned).
    // True when the object was an abandoned mutex.
    virtual bool Acquire(DWORD threadId) = 0;

protected:
    // After a change that may have signalled this object, with the lock held:
    // satisfies, oldest first, the waiters that can now proceed, and wakes them.
    void WakeWaiters(DispatcherLock& held);

private:
    friend class WaitBlock;
    std::vector<WaitBlock*> waiters_;  // guarded by the dispatcher lock
};

// A waitable object whose state is one flag: signalled or not. Manual-reset
// objects stay signalled until reset; auto-reset objects release exactly one
// wait and clear. Events, thread ends, timers and process ends are made of it.
class SignalObject : public Waitable {
public:
    SignalObject(bool manualReset, bool signalled);

    void Set();
    void Reset();
    bool IsSignalled() const;
    bool IsManualReset() const { return manualReset_; }

    bool IsSignalledFor(DWORD threadId) const override;
    bool Acquire(DWORD threadId) override;

protected:
    // For subclasses that change other state under the same lock.
    void SetLocked(DispatcherLock& held);

private:
    const bool manualReset_;
    bool signalled_;  // guarded by the dispatcher lock
};

// Waits for objects already looked up, as WaitForMultipleObjects does for
// handles; returns a WAIT_* result (never WAIT_FAILED: the objects are valid).
DWORD WaitForObjects(Waitable* const* objects, DWORD count, bool waitAll, DWORD milliseconds);

}  // namespace platform
