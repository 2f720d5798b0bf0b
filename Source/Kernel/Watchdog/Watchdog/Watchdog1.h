// CWatchdog: the one object of the class Watchdog, the broker of the system.
// At start-up it creates the configuration server, the scanner manager and
// the object store on a thread of its own, keeps one reference to each and
// hands them out through IWatchdog; it replaces and reloads the anti-virus
// databases; its teardown disconnects every server from its clients and
// stops the scanner.
#pragma once

#include <atomic>
#include <string>

#include "Common/CritSection.h"
#include "Common/ThreadGroup.h"
#include "Common/Win32Event.h"
#include "Interfaces/Watchdog.h"
#include "Kernel/Watchdog/Watchdog/Watchdog.h"
#include "Kernel/Watchdog/Watchdog/WatchdogServers.h"
#include "Kernel/Watchdog/Watchdog/schedtaskmgr.h"
#include "Kernel/updaterfacade/Cupdfacade.h"
#include "Kernel/updaterfacade/SignCheckFacade.h"
#include "Platform/Windows.h"

class CWatchdog : public CComObjectRootEx<CComMultiThreadModel>,
                  public CComCoClass<CWatchdog, &CLSID_Watchdog>,
                  public IWatchdog {
public:
    DECLARE_REGISTRY_RESOURCEID(IDR_WATCHDOG)
    DECLARE_CLASSFACTORY_SINGLETON(CWatchdog)
    BEGIN_COM_MAP(CWatchdog)
    COM_INTERFACE_ENTRY(IWatchdog)
    END_COM_MAP()

    // The start-up progress, read and written with interlocked operations.
    enum WatchdogState : LONG {
        stateConstructed = 1,
        stateInitRunning = 2,
        stateCfgMgrExists = 3,
        stateBasesReloading = 4,
        stateReady = 5,
    };
    // How long stop waits for its teardown.
    static constexpr DWORD kStopWaitMs = 10000;

    CWatchdog();
    ~CWatchdog();
    CWatchdog(const CWatchdog&) = delete;
    CWatchdog& operator=(const CWatchdog&) = delete;

    HRESULT FinalConstruct();
    // The end of the watchdog's life: it waits for the start-up and for a
    // stop still tearing down, tears down and lets its own interface go. The
    // class library calls it from the destruction while the object is still
    // whole, which the destructor proper no longer is: the interface calls of
    // the teardown must not reach a half-destroyed object.
    void FinalRelease();

    HRESULT requestObjectStore(IObjectStore** ppObjectStore) override;
    HRESULT setObjectStore(IObjectStore* pObjectStore) override;
    HRESULT requestScannerMgr(IScannerMgr** ppScannerMgr) override;
    HRESULT requestCfgMgr(ICfgMgr** ppCfgMgr) override;
    HRESULT registerRulvane() override { return S_OK; }
    HRESULT unregisterRulvane() override { return S_OK; }
    HRESULT updateZtbBases(BSTR sourceDir) override;
    HRESULT updateBases() override;
    HRESULT stop() override;
    HRESULT requestUpdaterFacade(IUnknown** ppIUnknown) override;
    HRESULT setScanOption() override;

    LONG State() { return InterlockedExchangeAdd(&m_state, 0); }
    CSchedTaskMgr& SchedTaskMgr() { return m_schedTaskMgr; }
    CUpdaterFacade& UpdaterFacade() { return m_updaterFacade; }

private:
    static DWORD WINAPI DefferedInitThread(LPVOID parameter);
    static DWORD WINAPI TeardownThread(LPVOID parameter);
    HRESULT DefferedInit();
    // Sets both start-up events, however the start-up ended.
    HRESULT EndInit(HRESULT result);
    template <class T>
    HRESULT CreateServer(REFCLSID clsid, CComPtr<T>& server, int line);
    HRESULT LockSelf();
    // The first call does the work; later calls (stop again, the destructor
    // after stop) find it done.
    HRESULT Teardown();
    HRESULT ReadBasesFolder(ICfgMgr* cfgMgr, std::u16string& folder);
    HRESULT MakeBackupFolder(std::u16string& folder);
    void SetState(LONG state) { InterlockedExchange(&m_state, state); }

    CWatchdogServers m_servers;
    CSignCheckFacade m_signChecker;
    CUpdaterFacade m_updaterFacade;
    CThreadGroup m_threads;
    volatile LONG m_state = stateConstructed;
    CWin32Event m_initDone{FALSE, TRUE};
    CWin32Event m_cfgReady{FALSE, TRUE};

    // The teardown thread of the first stop, kept so that later stops and the
    // destructor wait for it.
    CCritSection m_stopLock;
    HANDLE m_teardownThread = nullptr;
    std::atomic<bool> m_tornDown{false};
    // One database swap at a time: they share the backup folder.
    CCritSection m_swapLock;
    // Last, so that it ends first: its threads use the watchdog.
    CSchedTaskMgr m_schedTaskMgr{&m_signChecker};
};
