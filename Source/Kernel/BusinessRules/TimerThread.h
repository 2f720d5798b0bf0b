// The one-second timer thread of an HTTP rules object: while it runs it holds
// a reference to the object and calls its tick once a second, on the clock of
// the module (Kernel/BusinessRules/RulesClock.h).
#pragma once

#include "Common/CritSection.h"
#include "Platform/Base/Handles.h"
#include "Platform/Windows.h"

class RulvaneEx;

class TimerThread {
public:
    TimerThread() = default;
    // Stops a thread that still runs.
    ~TimerThread();
    TimerThread(const TimerThread&) = delete;
    TimerThread& operator=(const TimerThread&) = delete;

    // Starts the thread for `rules` and returns once it runs: S_OK; E_INVALIDARG
    // without an object; E_FAIL when it runs already or cannot start.
    HRESULT Start(RulvaneEx* rules);
    // Ends the thread and waits for it: S_OK; E_FAIL when none runs. Never
    // call it while holding the rules object's lock: the tick takes it.
    HRESULT Stop();

private:
    static DWORD WINAPI ThreadProc(LPVOID parameter);
    DWORD Run();
    void CloseHandles();

    CCritSection m_lock;
    RulvaneEx* m_rules = nullptr;
    platform::ScopedKernelHandle m_started;
    platform::ScopedKernelHandle m_stop;
    platform::ScopedKernelHandle m_thread;
    DWORD m_threadId = 0;
};
