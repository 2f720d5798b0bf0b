// Waitable timers: manual-reset ("notification") timers stay signalled once
// due; synchronisation timers release one wait per expiry. A negative due time
// is relative, in 100 ns units; a positive one is an absolute UTC FILETIME and
// fires when the wall clock reaches it (a time in the past fires at once). An
// optional period, in milliseconds, repeats the timer after its first expiry.
#pragma once

#include "Platform/Base/Types.h"

typedef void(CALLBACK* PTIMERAPCROUTINE)(LPVOID argument, DWORD timerLowValue, DWORD timerHighValue);

// Unnamed timers only: a name gives NULL with ERROR_NOT_SUPPORTED.
HANDLE CreateWaitableTimerW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, LPCWSTR name);
// Clears the timer's signal and arms it anew. Completion routines need
// asynchronous procedure calls, which do not exist here: a routine gives
// ERROR_NOT_SUPPORTED. `resume` (waking a sleeping machine) is not supported:
// the timer is set and the last error is ERROR_NOT_SUPPORTED, as on Windows.
BOOL SetWaitableTimer(HANDLE timer, const LARGE_INTEGER* dueTime, LONG period, PTIMERAPCROUTINE completionRoutine,
                      LPVOID argument, BOOL resume);
// Stops the timer; its signal state stays as it is.
BOOL CancelWaitableTimer(HANDLE timer);
