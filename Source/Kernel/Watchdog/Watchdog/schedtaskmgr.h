// CSchedTaskMgr: the database updates of the service, on the schedule that
// the console stores (PSS_Schedule) and on demand through the updater
// facade. A scheduler thread waits for the update task's entry of the
// schedule timer and starts an update thread, which creates an UpdaterMgr,
// runs it, and has the watchdog reload the databases (rolling the update
// back when the reload fails). Embedded in the watchdog.
#pragma once

#include <atomic>

#include "Common/CritSection.h"
#include "Interfaces/Updater.h"
#include "Interfaces/Watchdog.h"
#include "Kernel/Watchdog/Watchdog/ScheduleTimer.h"
#include "Platform/Windows.h"

class CSchedTaskMgr {
public:
    // The task of the automatic update: the one that anything waits for.
    static constexpr DWORD kUpdateTask = 1;
    enum Status : LONG { statusNotStarted = 0, statusUpdating = 1, statusReady = 2 };
    enum ControlCode : LONG { controlNone = 0, controlStop = 1, controlReloaded = 2 };

    // `signChecker` is the watchdog's signature-check object, handed to
    // every update.
    explicit CSchedTaskMgr(IUnknown* signChecker);
    ~CSchedTaskMgr();
    CSchedTaskMgr(const CSchedTaskMgr&) = delete;
    CSchedTaskMgr& operator=(const CSchedTaskMgr&) = delete;

    HRESULT Start();
    HRESULT StartScheduler();
    HRESULT StopScheduler();
    HRESULT LoadSchedule();
    HRESULT UpdateNow();
    HRESULT StopUpdate();
    // S_FALSE while updating, S_OK when ready; `text`, when given, gets the
    // status text as a new BSTR.
    HRESULT GetStatus(LONG* status, BSTR* text);
    HRESULT RunUpdate();
    HRESULT UpdateOnce();
    HRESULT EnsureWatchdog();
    HRESULT EnsureCfgMgr();

    // Waits for the update thread started last to end; true when none runs.
    bool WaitUpdateEnd(DWORD timeoutMs);
    // Stops a running update and the scheduler, waits for the update thread
    // and lets every server go: the end of the manager, which the watchdog
    // brings about while it is still whole. Later calls do nothing.
    void Shutdown();

    ScheduleTimer& Timer() { return m_timer; }

private:
    static DWORD WINAPI SchedulerThread(LPVOID parameter);
    static DWORD WINAPI UpdateThread(LPVOID parameter);
    DWORD SchedulerLoop();
    CComPtr<IWatchdog> Watchdog();
    CComPtr<ICfgMgr> CfgMgr();

    std::atomic<bool> m_started{false};
    CComPtr<IWatchdog> m_watchdog;
    CComPtr<ICfgMgr> m_cfgMgr;
    CComPtr<IUnknown> m_signChecker;
    CCritSection m_statusLock;
    HANDLE m_schedulerThread = nullptr;
    HANDLE m_updateThread = nullptr;
    HANDLE m_control = nullptr;  // auto reset
    ScheduleTimer m_timer;
    volatile LONG m_controlCode = controlNone;
    volatile LONG m_status = statusNotStarted;
    CComPtr<IUpdaterMgr> m_currentUpdater;
    CCritSection m_updaterLock;
    // Guards the watchdog and configuration server references, which the
    // facade's callers and the update thread may ask for at the same time.
    CCritSection m_serversLock;
    bool m_shutDown = false;
    // Set once the end began: an update published after it is stopped at once.
    std::atomic<bool> m_stopping{false};
};
