// Sleeping and yielding.
#include <sched.h>

#include <chrono>
#include <thread>

#include "Platform/Kernel/CompletionPort.h"
#include "Platform/Kernel/Threads.h"

void Sleep(DWORD milliseconds)
{
    SleepEx(milliseconds, FALSE);
}

DWORD SleepEx(DWORD milliseconds, BOOL)
{
    if (milliseconds == 0) {
        sched_yield();
        return 0;
    }
    const platform::BlockingScope blocking;
    if (milliseconds == INFINITE) {
        for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
    return 0;
}

// Linux does not say whether another thread ran, so the switch is reported
// as done.
BOOL SwitchToThread()
{
    sched_yield();
    return TRUE;
}
