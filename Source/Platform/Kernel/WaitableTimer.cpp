/*
 * Connects timer handles to the timer queue: the calls here check their arguments and look up the
 * object, while the queue keeps the due times and signals the timer on expiry.
 */
#include "Platform/Kernel/Detail/WaitableTimer.h"

#include "Platform/Base/Errors.h"
#include "Platform/Base/LastError.h"
#include "Platform/Kernel/Detail/TimerQueue.h"
#include "Platform/Kernel/Timers.h"

namespace platform {

WaitableTimer::WaitableTimer(bool manualReset) : SignalObject(manualReset, false) {}

WaitableTimer::~WaitableTimer()
{
    // The queue finds its entries by the timer's address, so this one must go before that address
    // can be reused. Disarm takes the queue's lock, which the thread dropping the last reference
    // must therefore not hold.
    TimerQueue::Instance().Disarm(this);
}

}  // namespace platform

HANDLE CreateWaitableTimerW(LPSECURITY_ATTRIBUTES, BOOL manualReset, LPCWSTR name)
{
    if (name != nullptr && name[0] != u'\0') {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    HANDLE handle = platform::InsertHandle(std::make_shared<platform::WaitableTimer>(manualReset != FALSE));
    SetLastError(ERROR_SUCCESS);
    return handle;
}

BOOL SetWaitableTimer(HANDLE timer, const LARGE_INTEGER* dueTime, LONG period, PTIMERAPCROUTINE completionRoutine,
                      LPVOID, BOOL resume)
{
    const auto object = platform::LookupHandleAs<platform::WaitableTimer>(timer);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Arguments are checked before Arm, so a refused call leaves an earlier arming running.
    if (dueTime == nullptr || period < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (completionRoutine != nullptr) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    platform::TimerQueue::Instance().Arm(object, dueTime->QuadPart, period);
    SetLastError(resume ? ERROR_NOT_SUPPORTED : ERROR_SUCCESS);
    return TRUE;
}

BOOL CancelWaitableTimer(HANDLE timer)
{
    const auto object = platform::LookupHandleAs<platform::WaitableTimer>(timer);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Expiries signal under the lock that Disarm takes, so none follows its return until the timer
    // is armed again.
    platform::TimerQueue::Instance().Disarm(object.get());
    return TRUE;
}
