// Threads: real Linux threads (detached), whose handle is signalled when the
// thread ends and whose object lives until both the thread has ended and every
// handle is closed. Thread ids are the Linux thread ids.
#pragma once

#include "Platform/Base/Types.h"

#define CREATE_SUSPENDED 0x00000004u
#define STACK_SIZE_PARAM_IS_A_RESERVATION 0x00010000u
#define STILL_ACTIVE 259u

typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID parameter);

// ERROR_INVALID_PARAMETER for a null routine or an unknown flag; the thread
// id is written (when asked) before the call returns, also for a suspended one.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE startAddress,
                    LPVOID parameter, DWORD creationFlags, LPDWORD threadId);
// The previous suspend count (0: was running), or (DWORD)-1 for a handle that
// is not a thread.
DWORD ResumeThread(HANDLE thread);
// STILL_ACTIVE while the thread runs, then its routine's result or the code
// given to ExitThread.
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
// Ends the calling thread: its stack is unwound (destructors run), then its
// handle is signalled with the code.
[[noreturn]] void ExitThread(DWORD exitCode);
DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();

void Sleep(DWORD milliseconds);
// No asynchronous procedure calls exist here, so an alertable sleep is an
// ordinary one and always returns 0.
DWORD SleepEx(DWORD milliseconds, BOOL alertable);
BOOL SwitchToThread();
