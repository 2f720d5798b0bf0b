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

void TimerThread::CloseHandles()
{
    for (HANDLE* handle : {&m_started, &m_stop, &m_thread}) {
        if (*handle != nullptr) CloseHandle(*handle);
        *handle = nullptr;
    }
}

HRESULT TimerThread::Start(RulvaneEx* rules)
{
    if (!rules) return E_INVALIDARG;
    CCritSectionLock guard(m_lock);
    if (m_thread != nullptr) {
        RULES_ERROR(RULES_E_INTERNAL, u"");
        return E_FAIL;
    }
    m_rules = rules;
    m_started = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    m_stop = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (m_started == nullptr || m_stop == nullptr) {
        RULES_ERROR(LastErrorResult(), u"");
        CloseHandles();
        return E_FAIL;
    }
    m_thread = CreateThread(nullptr, 0, &TimerThread::ThreadProc, this, 0, &m_threadId);
    if (m_thread == nullptr) {
        RULES_ERROR(LastErrorResult(), u"");
        CloseHandles();
        return E_FAIL;
    }
    const HANDLE handles[2] = {m_started, m_thread};
    const DWORD woken = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    if (woken == WAIT_OBJECT_0) return S_OK;
    if (woken == WAIT_FAILED) RULES_ERROR(LastErrorResult(), u"");
    if (woken != WAIT_OBJECT_0 + 1) {
        // The thread neither started nor ended: stop it before its object goes.
        SetEvent(m_stop);
        WaitForSingleObject(m_thread, INFINITE);
    }
    CloseHandles();
    return E_FAIL;
}

HRESULT TimerThread::Stop()
{
    CCritSectionLock guard(m_lock);
    if (m_thread == nullptr) return E_FAIL;
    SetEvent(m_stop);
    // The thread itself may drop the last reference of an object that was
    // never shut down; it ends by itself then. The platform cannot end a
    // thread from outside: a failed wait is only written down.
    if (GetCurrentThreadId() != m_threadId && WaitForSingleObject(m_thread, INFINITE) != WAIT_OBJECT_0)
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
    m_rules->AddRef();
    if (!SetEvent(m_started)) {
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
        const HANDLE handles[2] = {m_stop, ticks->Handle()};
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
    ticks.reset();
    m_rules->Release();
    CoUninitialize();
    return exitCode;
}
