/*
 * Runs a worker thread that calls OnTimer on a rules object at each tick until it is told to stop.
 * Start creates two events and the thread, then waits until Run reports success or ends early.
 * Stop signals the second event and waits for the thread. m_lock keeps Start and Stop apart; Run
 * does not take it itself, so both can wait for the thread while holding it.
 */
#include "Kernel/BusinessRules/TimerThread.h"

#include "Common/CritSectionLock.h"
#include "Common/Codes/ResultCodes.h"
#include "Kernel/BusinessRules/RulesClock.h"
#include "Kernel/BusinessRules/RulesTrace.h"
#include "Kernel/BusinessRules/RulvaneEx.h"

namespace {

// Exit codes of the thread.
constexpr DWORD kExitStopped = 0;
constexpr DWORD kExitNoStart = 1;
constexpr DWORD kExitWaitFailed = 2;

HRESULT LastErrorResult() { return HRESULT_FROM_WIN32(GetLastError()); }

}  // namespace

TimerThread::~TimerThread() { Stop(); }

// Start and Stop take a set m_thread as the sign of a running thread, so clearing it here is what
// allows another Start.
void TimerThread::CloseHandles()
{
    m_started.reset();
    m_stop.reset();
    m_thread.reset();
}

HRESULT TimerThread::Start(RulvaneEx* rules)
{
    if (!rules) return E_INVALIDARG;
    CCritSectionLock guard(m_lock);
    if (m_thread) {
        RULES_ERROR(RULES_E_INTERNAL, u"");
        return E_FAIL;
    }
    m_rules = rules;
    m_started.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    m_stop.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!m_started || !m_stop) {
        RULES_ERROR(LastErrorResult(), u"");
        CloseHandles();
        return E_FAIL;
    }
    m_thread.reset(CreateThread(nullptr, 0, &TimerThread::ThreadProc, this, 0, &m_threadId));
    if (!m_thread) {
        RULES_ERROR(LastErrorResult(), u"");
        CloseHandles();
        return E_FAIL;
    }
    // Waiting on the thread handle as well catches a thread that gives up before it signals
    // m_started; a wait on the event alone would then hang.
    const HANDLE handles[2] = {m_started.get(), m_thread.get()};
    const DWORD woken = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    if (woken == WAIT_OBJECT_0) return S_OK;
    if (woken == WAIT_FAILED) RULES_ERROR(LastErrorResult(), u"");
    if (woken != WAIT_OBJECT_0 + 1) {
        // The thread neither started nor ended: stop it before its object goes.
        SetEvent(m_stop.get());
        WaitForSingleObject(m_thread.get(), INFINITE);
    }
    CloseHandles();
    return E_FAIL;
}

// After S_OK the object can be started again, because the handles are closed and m_rules is
// cleared.
HRESULT TimerThread::Stop()
{
    CCritSectionLock guard(m_lock);
    if (!m_thread) return E_FAIL;
    SetEvent(m_stop.get());
    // The thread itself may drop the last reference of an object that was
    // never shut down; it ends by itself then. The platform cannot end a
    // thread from outside: a failed wait is only written down.
    if (GetCurrentThreadId() != m_threadId && WaitForSingleObject(m_thread.get(), INFINITE) != WAIT_OBJECT_0)
        RULES_ERROR(LastErrorResult(), u"");
    CloseHandles();
    m_rules = nullptr;
    return S_OK;
}

DWORD WINAPI TimerThread::ThreadProc(LPVOID parameter) { return static_cast<TimerThread*>(parameter)->Run(); }

DWORD TimerThread::Run()
{
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) {
        RULES_ERROR(hr, u"");
        return kExitNoStart;
    }
    std::unique_ptr<rules::CTickSource> ticks = rules::Clock().MakeTickSource();
    if (!ticks) {
        RULES_ERROR(LastErrorResult(), u"");
        CoUninitialize();
        return kExitNoStart;
    }
    // The reference is taken before m_started is signalled: once Start returns, its caller may
    // drop its own reference.
    m_rules->AddRef();
    if (!SetEvent(m_started.get())) {
        RULES_ERROR(LastErrorResult(), u"");
        ticks.reset();
        m_rules->Release();
        CoUninitialize();
        return kExitNoStart;
    }
    DWORD exitCode = kExitStopped;
    for (;;) {
        if (!ticks->Arm()) {
            RULES_ERROR(LastErrorResult(), u"");
            exitCode = kExitWaitFailed;
            break;
        }
        // When both handles are signalled the wait reports the lower index, so a stop wins over a
        // tick that is due.
        const HANDLE handles[2] = {m_stop.get(), ticks->Handle()};
        const DWORD woken = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
        if (woken == WAIT_OBJECT_0) break;
        if (woken != WAIT_OBJECT_0 + 1) {
            RULES_ERROR(LastErrorResult(), u"");
            exitCode = kExitWaitFailed;
            break;
        }
        m_rules->OnTimer();
        ticks->Handled();
    }
    // Release may destroy the rules object and run Stop on this thread, so it comes after the last
    // use of the members; what follows needs just the local exitCode.
    ticks.reset();
    m_rules->Release();
    CoUninitialize();
    return exitCode;
}
