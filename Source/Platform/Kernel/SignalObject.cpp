/*
 * Keeps one signalled flag under the dispatcher lock and wakes waiters when it is set.
 */
#include "Platform/Kernel/Waitable.h"

namespace platform {

SignalObject::SignalObject(bool manualReset, bool signalled) : manualReset_(manualReset), signalled_(signalled) {}

void SignalObject::Set()
{
    DispatcherLock held;
    SetLocked(held);
}

void SignalObject::SetLocked(DispatcherLock& held)
{
    signalled_ = true;
    WakeWaiters(held);
}

void SignalObject::Reset()
{
    DispatcherLock held;
    signalled_ = false;
}

bool SignalObject::IsSignalled() const
{
    DispatcherLock held;
    return signalled_;
}

bool SignalObject::IsSignalledFor(DWORD) const
{
    return signalled_;
}

bool SignalObject::Acquire(DWORD)
{
    // A manual-reset object stays signalled until Reset; otherwise one acquisition uses the signal
    // up. False means not abandoned, as there is no owner.
    if (!manualReset_) signalled_ = false;
    return false;
}

}  // namespace platform
