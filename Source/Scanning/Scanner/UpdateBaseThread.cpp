// CScannerMgr: the database reload (updateBases and the reload thread) and the
// end of the background threads.
#include "Common/Codes/ResultCodes.h"
#include "Common/CritSectionLock.h"
#include "ScannerMgr.h"
#include "ScannerTrace.h"

using namespace scanner;

namespace {
constexpr DWORD kReloadWait = 500000;
}

HRESULT CScannerMgr::updateBases()
{
    HANDLE reloadThread = nullptr;
    {
        CCritSectionLock guard(lock_);
        // Without a reload thread nobody would ever answer the request.
        if (__atomic_load_n(&reloadRunning_, __ATOMIC_SEQ_CST) == 0 || State() == stateStopped ||
            reloadThread_ == nullptr) {
            SCANNER_FAILURE(u"updateBases", SCAN_E_RELOAD);
            return SCAN_E_RELOAD;
        }
        // Test and set share one hold of lock_, so of two callers arriving together one starts the
        // reload and the other gets SCAN_E_UPDATING.
        if (Status() == sstatusUpdate) return SCAN_E_UPDATING;
        SetStatusValue(sstatusUpdate);
        reloadThread = reloadThread_;
    }
    reloadRequest_.Set();
    const HANDLE handles[2] = {reloadDone_.Handle(), reloadThread};
    // The thread handle is waited on too, so that the thread's end also releases the caller. With
    // both signalled the lower index, the event, wins.
    const DWORD woken = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    if (woken != WAIT_OBJECT_0) {
        // The reload thread ended (the manager stopped) before it answered.
        InterlockedCompareExchange(&status_, sstatusError, sstatusUpdate);
        return SCAN_E_RELOAD;
    }
    // The event says only that the wait is over. A failed reload leaves sstatusError, and a stop
    // during the reload can leave sstatusUpdate; both give SCAN_E_RELOAD.
    return Status() == sstatusCheck ? S_OK : SCAN_E_RELOAD;
}

DWORD WINAPI CScannerMgr::UpdateBaseThread(LPVOID parameter)
{
    auto* self = static_cast<CScannerMgr*>(parameter);
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        SCANNER_TRACE_ERROR(COM_E_COINIT);
        return 0;
    }
    // Set only once COM is up: until then updateBases refuses, since this thread could not serve
    // it yet.
    InterlockedExchange(&self->reloadRunning_, 1);
    self->ReloadLoop();
    InterlockedExchange(&self->reloadRunning_, 0);
    self->reloadDone_.Set();
    CoUninitialize();
    return 0;
}

void CScannerMgr::ReloadLoop()
{
    for (;;) {
        const DWORD woken = reloadRequest_.Wait(kReloadWait);
        if (State() == stateStopped) return;  // a stopped manager ignores requests
        // A wait that runs out loads nothing; it only gives the state check above another turn.
        if (woken == WAIT_TIMEOUT) continue;
        if (woken != WAIT_OBJECT_0) return;
        const HRESULT hr = IvrxInit();
        // A stop during the load leaves the status alone; UpdateBaseThread sets reloadDone_ once
        // the loop has returned.
        if (State() == stateStopped) return;
        if (FAILED(hr)) {
            SCANNER_TRACE_ERROR(SCAN_E_NO_ENGINE);
            SetStatusValue(sstatusError);
        } else if (State() == stateReady) {
            TraceInfo(TRACE_LOCATION(), SCAN_S_RELOADED);
            SetStatusValue(sstatusCheck);
        }
        reloadDone_.Set();
    }
}

void CScannerMgr::EndBackgroundThreads()
{
    {
        CCritSectionLock guard(lock_);
        InterlockedExchange(&state_, stateStopped);
    }
    // The initialisation thread first: it is the one that starts the reload thread.
    if (initThread_ != nullptr) {
        WaitForSingleObject(initThread_, INFINITE);
        CloseHandle(initThread_);
        initThread_ = nullptr;
    }
    HANDLE reloadThread = nullptr;
    {
        CCritSectionLock guard(lock_);
        // Whoever takes the handle out under lock_ closes it, so it is closed once. The wait below
        // stays outside the lock, which the thread may need to finish.
        reloadThread = std::exchange(reloadThread_, nullptr);
    }
    if (reloadThread != nullptr) {
        // Ends an idle wait at once: the loop then sees stateStopped and returns. A load in
        // progress is waited out.
        reloadRequest_.Set();
        WaitForSingleObject(reloadThread, INFINITE);
        CloseHandle(reloadThread);
    }
}
