/*
 * Runs database updates on a schedule or on request. The scheduler thread sleeps on the timer's
 * update entry and calls UpdateNow, which starts an update thread that creates an updater, runs it
 * and has the watchdog reload the databases. Start comes first: scheduling and update requests
 * answer SCHED_E_NOTSTARTED until it has set the started flag. Separate locks cover the status
 * with the thread handles, the running updater, and the server references. Shutdown ends both
 * threads before it releases the servers they use.
 */
#include "Kernel/Watchdog/Watchdog/schedtaskmgr.h"

#include <utility>

#include "Common/Codes/ResultCodes.h"
#include "Common/CritSectionLock.h"
#include "Common/TraceRecord.h"
#include "Kernel/Watchdog/Watchdog/ProgramStrings.h"

namespace {

constexpr int kStatusTextChars = 512;

HRESULT Record(const CTraceLocation& location, HRESULT code, LONG level = TRACE_LEVEL_ERROR)
{
    CTraceRecord record;
    record.SetLocation(location).SetLevel(level).SetCode(code);
    record.Emit();
    return code;
}

// The schedule as the configuration server hands it out, freed with it.
struct ScheduleArray {
    LONG count = 0;
    ScheduleItemT* items = nullptr;
    ~ScheduleArray() { CoTaskMemFree(items); }
};

// Leaves the apartment that the thread entered.
class Apartment {
public:
    Apartment() : hr_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~Apartment()
    {
        // S_FALSE, for a thread that is already in the apartment, counts as success and needs its
        // own CoUninitialize; a failed entry must not be undone.
        if (SUCCEEDED(hr_)) CoUninitialize();
    }
    Apartment(const Apartment&) = delete;
    Apartment& operator=(const Apartment&) = delete;

private:
    HRESULT hr_;
};

}  // namespace

CSchedTaskMgr::CSchedTaskMgr(IUnknown* signChecker) : m_signChecker(signChecker) {}

CSchedTaskMgr::~CSchedTaskMgr() { Shutdown(); }

// Returns a counted copy taken under the lock, so the caller can go on using the server without
// the lock, even if Shutdown releases the member meanwhile.
CComPtr<IWatchdog> CSchedTaskMgr::Watchdog()
{
    CCritSectionLock guard(m_serversLock);
    return m_watchdog;
}

CComPtr<ICfgMgr> CSchedTaskMgr::CfgMgr()
{
    CCritSectionLock guard(m_serversLock);
    return m_cfgMgr;
}

HRESULT CSchedTaskMgr::EnsureWatchdog()
{
    CCritSectionLock guard(m_serversLock);
    if (m_watchdog) return S_OK;
    // Inside the service the local server is the watchdog itself.
    const HRESULT hr = m_watchdog.CoCreateInstance(CLSID_Watchdog, nullptr, CLSCTX_LOCAL_SERVER);
    if (FAILED(hr)) m_watchdog.Release();
    return hr;
}

HRESULT CSchedTaskMgr::EnsureCfgMgr()
{
    CComPtr<IWatchdog> watchdog = Watchdog();
    {
        CCritSectionLock guard(m_serversLock);
        if (m_cfgMgr) return S_OK;
    }
    if (!watchdog) return E_FAIL;
    CComPtr<ICfgMgr> cfgMgr;
    // The request runs outside the lock, so two threads may both ask; the first reference stored
    // stays, and the other is released by its local pointer.
    const HRESULT hr = watchdog->requestCfgMgr(&cfgMgr);
    if (FAILED(hr)) return hr;
    if (!cfgMgr) return E_POINTER;
    CCritSectionLock guard(m_serversLock);
    if (!m_cfgMgr) m_cfgMgr = cfgMgr;
    return S_OK;
}

HRESULT CSchedTaskMgr::Start()
{
    // 1.
    if (m_started) return S_OK;
    // 2.
    HRESULT hr = EnsureWatchdog();
    if (FAILED(hr)) return Record(TRACE_LOCATION(), hr);
    // 3.
    if (!m_control) m_control = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!m_control) return HRESULT_FROM_WIN32(GetLastError());
    // 4.
    InterlockedExchange(&m_status, statusReady);
    // Set before StartScheduler, which refuses to run without it. It stays set when the schedule
    // fails to load, so a second Start answers S_OK without trying again.
    m_started = true;
    // 5.
    hr = StartScheduler();
    if (FAILED(hr)) Record(TRACE_LOCATION(), SCHED_E_START);
    return hr;
}

HRESULT CSchedTaskMgr::StartScheduler()
{
    if (!m_started) return SCHED_E_NOTSTARTED;
    {
        CCritSectionLock guard(m_statusLock);
        if (m_schedulerThread) return S_OK;
        // StopScheduler leaves controlStop behind; without this reset a restarted thread would
        // read it at its next wake-up and end.
        InterlockedExchange(&m_controlCode, controlNone);
        m_schedulerThread = CreateThread(nullptr, 0, SchedulerThread, this, 0, nullptr);
        if (!m_schedulerThread) return Record(TRACE_LOCATION(), UPD_E_THREAD);
    }
    // A schedule that cannot be read now leaves the scheduler running: a
    // later reload can still succeed.
    const HRESULT hr = LoadSchedule();
    if (FAILED(hr)) {
        Record(TRACE_LOCATION(), SCHED_E_LOAD_AT_START);
        return hr;
    }
    return S_OK;
}

HRESULT CSchedTaskMgr::StopScheduler()
{
    if (!m_started) return SCHED_E_NOTSTARTED;
    HANDLE thread = nullptr;
    {
        CCritSectionLock guard(m_statusLock);
        // Taken under the lock, so of two callers only one waits for the thread and closes it. The
        // wait is outside the lock, because the scheduler thread may be in UpdateNow wanting the
        // same lock and could then never end.
        thread = std::exchange(m_schedulerThread, nullptr);
    }
    if (!thread) return S_OK;
    // The timer stops first to get the thread out of WaitEntry. The code is stored before the
    // event is set, so that the woken thread reads controlStop.
    m_timer.StopThread();
    InterlockedExchange(&m_controlCode, controlStop);
    SetEvent(m_control);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return S_OK;
}

HRESULT CSchedTaskMgr::LoadSchedule()
{
    // 1.
    if (!m_started) return SCHED_E_NOTSTARTED;
    // 2. The configuration server.
    HRESULT hr = EnsureCfgMgr();
    CComPtr<ICfgMgr> cfgMgr = CfgMgr();
    if (FAILED(hr) || !cfgMgr) {
        if (SUCCEEDED(hr)) hr = E_FAIL;
        OutputDebugStringW(u"\n Cannot get ICfgMgr");
        return Record(TRACE_LOCATION(), hr);
    }
    // 3. The schedule subset.
    CComPtr<IUnknown> object;
    hr = cfgMgr->requestObject(PSS_Schedule, requestRead, &object);
    CComPtr<IScheduleCfg> scheduleCfg;
    if (SUCCEEDED(hr)) hr = object ? object.QueryInterface(&scheduleCfg) : E_POINTER;
    if (FAILED(hr)) {
        OutputDebugStringW(u"\n Cannot get IScheduleCfg");
        return Record(TRACE_LOCATION(), hr);
    }
    // 4.
    ScheduleArray schedule;
    hr = scheduleCfg->getSchedule(&schedule.count, &schedule.items);
    if (SUCCEEDED(hr) && schedule.count > 0 && !schedule.items) hr = E_POINTER;
    if (FAILED(hr)) {
        Record(TRACE_LOCATION(), hr);
        Record(TRACE_LOCATION(), SCHED_E_LOAD);
        return hr;
    }
    // 5. The timer stops, which also lets every waiter go; 6. the items that
    // are valid become its entries.
    m_timer.StopThread();
    for (LONG i = 0; i < schedule.count; ++i) m_timer.AddEntry(schedule.items[i]);
    // 7.
    if (!m_timer.StartThread()) return SCHED_E_START;
    // Sent only once the timer runs again. The event stays signalled until a wait consumes it, so
    // a reload that finds the scheduler busy elsewhere is not lost; at worst it costs one extra
    // turn of the loop.
    InterlockedExchange(&m_controlCode, controlReloaded);
    SetEvent(m_control);
    return S_OK;
}

DWORD WINAPI CSchedTaskMgr::SchedulerThread(LPVOID parameter)
{
    return static_cast<CSchedTaskMgr*>(parameter)->SchedulerLoop();
}

// Alternates between two waits: on the timer while it has an update entry, on the control event
// while it has none. A reload passes through both: stopping the timer ends the first wait, and the
// event set after the restart brings the loop back to the new entry.
DWORD CSchedTaskMgr::SchedulerLoop()
{
    Apartment apartment;
    for (;;) {
        LONG result = ScheduleTimer::waitFailed;
        if (m_timer.WaitEntry(kUpdateTask, &result, INFINITE)) {
            UpdateNow();
            continue;
        }
        if (result != ScheduleTimer::waitFailed && result != ScheduleTimer::waitNoEntry) continue;
        // No entry to wait for: wait for the schedule's reload or the stop.
        if (WaitForSingleObject(m_control, INFINITE) != WAIT_OBJECT_0) break;
        if (InterlockedExchangeAdd(&m_controlCode, 0) == controlStop) break;
    }
    return 0;
}

// Runs one update at a time: a request during a running one answers S_OK and starts nothing.
// GetStatus enters m_statusLock again on this thread, so that lock has to be recursive.
HRESULT CSchedTaskMgr::UpdateNow()
{
    if (!m_started) return SCHED_E_NOTSTARTED;
    CCritSectionLock guard(m_statusLock);
    LONG status = 0;
    const HRESULT hr = GetStatus(&status, nullptr);
    if (FAILED(hr)) return hr;
    if (status == statusUpdating) return S_OK;
    if (m_updateThread) CloseHandle(std::exchange(m_updateThread, nullptr));
    // Created suspended so that statusUpdating is stored first. A thread running at once could
    // finish and store statusReady before that, and the late statusUpdating would then turn away
    // every later update.
    m_updateThread = CreateThread(nullptr, 0, UpdateThread, this, CREATE_SUSPENDED, nullptr);
    if (!m_updateThread) return UPD_E_CREATE;
    InterlockedExchange(&m_status, statusUpdating);
    ResumeThread(m_updateThread);
    return S_OK;
}

HRESULT CSchedTaskMgr::StopUpdate()
{
    if (!m_started) return SCHED_E_NOTSTARTED;
    CCritSectionLock guard(m_updaterLock);
    if (m_currentUpdater) m_currentUpdater->stopUpdate();
    return S_OK;
}

HRESULT CSchedTaskMgr::GetStatus(LONG* status, BSTR* text)
{
    if (!status) return E_INVALIDARG;
    if (!m_started) {
        *status = statusNotStarted;
        return SCHED_E_NOTSTARTED;
    }
    CCritSectionLock guard(m_statusLock);
    *status = InterlockedExchangeAdd(&m_status, 0);
    const bool updating = *status == statusUpdating;
    if (text) {
        WCHAR buffer[kStatusTextChars + 1] = {};
        LoadResourceString(updating ? IDS_UPDATING : IDS_READY, buffer, kStatusTextChars + 1);
        *text = SysAllocString(buffer);
        if (!*text) return E_OUTOFMEMORY;
    }
    return updating ? S_FALSE : S_OK;
}

// The inner block fixes the order: RunUpdate drops its COM references, the status turns ready, and
// only then is the apartment left. The exit code is 1 for success and 0 for failure.
DWORD WINAPI CSchedTaskMgr::UpdateThread(LPVOID parameter)
{
    auto* self = static_cast<CSchedTaskMgr*>(parameter);
    HRESULT hr = E_FAIL;
    {
        Apartment apartment;
        hr = self->RunUpdate();
        InterlockedExchange(&self->m_status, statusReady);
    }
    OutputDebugStringW(u"updater stopped");
    return SUCCEEDED(hr) ? 1 : 0;
}

HRESULT CSchedTaskMgr::RunUpdate()
{
    Record(TRACE_LOCATION(), UPD_I_STARTED, TRACE_LEVEL_INFO);
    const HRESULT hr = UpdateOnce();
    if (FAILED(hr))
        Record(TRACE_LOCATION(), UPD_E_FAILED);
    else
        Record(TRACE_LOCATION(), UPD_S_FINISHED, TRACE_LEVEL_INFO);
    return hr;
}

HRESULT CSchedTaskMgr::UpdateOnce()
{
    CComPtr<IUpdaterMgr> updater;
    {
        // 1. to 4. under the updater lock, left on every way out.
        CCritSectionLock guard(m_updaterLock);
        m_currentUpdater.Release();
        HRESULT hr = EnsureCfgMgr();
        CComPtr<ICfgMgr> cfgMgr = CfgMgr();
        if (SUCCEEDED(hr) && !cfgMgr) hr = E_FAIL;
        if (FAILED(hr)) return Record(TRACE_LOCATION(), hr);
        CComPtr<IUnknown> unkCfg;
        hr = cfgMgr->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unkCfg));
        if (FAILED(hr)) return Record(TRACE_LOCATION(), hr);
        CComPtr<IUnknown> unkSignChecker;
        // Without a signature checker no updater is created: the update ends here with
        // E_NOINTERFACE.
        hr = m_signChecker ? m_signChecker->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unkSignChecker))
                           : E_NOINTERFACE;
        if (FAILED(hr)) return Record(TRACE_LOCATION(), hr);
        hr = updater.CoCreateInstance(CLSID_UpdaterMgr, nullptr, CLSCTX_INPROC_SERVER);
        if (FAILED(hr)) {
            Record(TRACE_LOCATION(), UPD_E_CREATE);
            return hr;
        }
        hr = updater->init(unkCfg, unkSignChecker);
        if (FAILED(hr)) return Record(TRACE_LOCATION(), hr);
        // 5. Published, so that a stop request reaches it.
        m_currentUpdater = updater;
        // Shutdown sets m_stopping before StopUpdate takes this lock. Either that call finds the
        // updater published or this test sees the flag, so a stop cannot fall between the two.
        if (m_stopping) updater->stopUpdate();
    }
    // Runs without the updater lock, which StopUpdate needs to reach the updater during the run.
    HRESULT hr = updater->doUpdate();
    {
        CCritSectionLock guard(m_updaterLock);
        m_currentUpdater.Release();
    }
    // 6.
    if (FAILED(hr)) return Record(TRACE_LOCATION(), hr);
    // 7. The scanner loads the new databases.
    CComPtr<IWatchdog> watchdog = Watchdog();
    if (!watchdog) return Record(TRACE_LOCATION(), E_FAIL);
    hr = watchdog->updateBases();
    if (SUCCEEDED(hr)) return S_OK;
    // 8. They do not load: the old ones go back, and are loaded again so
    // that scanning goes on.
    Record(TRACE_LOCATION(), hr);
    Record(TRACE_LOCATION(), UPD_E_RELOAD);
    const HRESULT rollback = updater->rollbackBases();
    if (FAILED(rollback)) return Record(TRACE_LOCATION(), rollback);
    const HRESULT reload = watchdog->updateBases();
    if (FAILED(reload)) Record(TRACE_LOCATION(), reload);
    return UPD_E_RELOAD;
}

// Keeps m_statusLock for the whole wait so that the handle is not closed under it; GetStatus and
// UpdateNow block until then. A timeoutMs of 0 just asks whether the thread has ended.
bool CSchedTaskMgr::WaitUpdateEnd(DWORD timeoutMs)
{
    CCritSectionLock guard(m_statusLock);
    return !m_updateThread || WaitForSingleObject(m_updateThread, timeoutMs) == WAIT_OBJECT_0;
}

void CSchedTaskMgr::Shutdown()
{
    if (std::exchange(m_shutDown, true)) return;
    m_stopping = true;
    if (m_started) {
        StopUpdate();
        StopScheduler();
    }
    // Taken after the scheduler thread has ended, as that thread could otherwise start another
    // update behind this wait.
    HANDLE updateThread = nullptr;
    {
        CCritSectionLock guard(m_statusLock);
        updateThread = std::exchange(m_updateThread, nullptr);
    }
    if (updateThread) {
        WaitForSingleObject(updateThread, INFINITE);
        CloseHandle(updateThread);
    }
    m_timer.StopThread();
    if (m_control) CloseHandle(std::exchange(m_control, nullptr));
    m_started = false;
    m_signChecker.Release();
    CCritSectionLock guard(m_serversLock);
    m_cfgMgr.Release();
    m_watchdog.Release();
}
