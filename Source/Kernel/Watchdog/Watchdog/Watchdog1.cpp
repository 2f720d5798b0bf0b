#include "Kernel/Watchdog/Watchdog/Watchdog1.h"

#include <string>
#include <utility>

#include "Common/Codes/ResultCodes.h"
#include "Common/CritSectionLock.h"
#include "Common/FailureDebugLine.h"
#include "Common/ModuleLogPath.h"
#include "Common/TraceRecord.h"
#include "Common/Tracer.h"
#include "Kernel/Watchdog/Watchdog/ZtbBasesSwap.h"
#include "Outside/Vault/StorePurge.h"

namespace {

constexpr const WCHAR* kClassName = u"CWatchdog";
constexpr const WCHAR* kSourceTag = u"UBRA";
// The backup folder's path is the temporary folder's followed by this name,
// and the whole must stay well inside the old path limit.
constexpr DWORD kTempPathChars = 256;
constexpr DWORD kTempPathLimit = 210;

void Record(const CTraceLocation& location, HRESULT code, DWORD systemError = 0)
{
    CTraceRecord record;
    record.SetLocation(location).SetLevel(TRACE_LEVEL_ERROR).SetCode(code);
    if (systemError != 0) record.SetSystemError(systemError);
    record.Emit();
}

// A failure site of the watchdog: its record and its debugger line.
HRESULT Report(const CTraceLocation& location, LPCWSTR method, HRESULT code)
{
    Record(location, code);
    DebugMessageLine(kClassName, method, location.line, code);
    return code;
}

// A failed system call: the record with the error's text, the debugger line
// in the system-error form, and the error as an HRESULT.
HRESULT ReportSystemError(const CTraceLocation& location, LPCWSTR method, DWORD error)
{
    if (error == 0) error = ERROR_INVALID_FUNCTION;
    Record(location, HRESULT_FROM_WIN32(error), error);
    DebugSystemErrorLine(kClassName, method, location.line, error);
    return HRESULT_FROM_WIN32(error);
}

// What users' downloads an earlier run left in the store folder goes before
// the service hands the store out; objects some process holds open stay. The
// purge is the store module's own, found beside the store object.
void PurgeStoreLeftovers(IObjectStore* store)
{
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(*reinterpret_cast<void* const*>(store)), &module))
        return;
    const auto purge = reinterpret_cast<PurgeStoreFunction>(GetProcAddress(module, kPurgeStoreExport));
    ULONG removed = 0;
    if (purge) {
        const HRESULT hr = purge(&removed);
        if (FAILED(hr)) Record(TRACE_LOCATION(), hr);
    }
}

// Leaves the apartment that this thread entered, on every way out.
class ApartmentExit {
public:
    ApartmentExit() = default;
    ~ApartmentExit() { CoUninitialize(); }
    ApartmentExit(const ApartmentExit&) = delete;
    ApartmentExit& operator=(const ApartmentExit&) = delete;
};

// A server made after the teardown took the others away: it is cut off and
// let go at once, so that nothing is left running that the teardown missed.
void Abandon(IUnknown* server, IScannerMgr* scannerMgr = nullptr)
{
    CoDisconnectObject(server, 0);
    if (scannerMgr) scannerMgr->stop();
}

}  // namespace

CWatchdog::CWatchdog()
{
    // The program's log lies beside it. Without a program path there is no
    // name, and the tracer then writes nothing.
    std::u16string name;
    if (SUCCEEDED(MakeModuleLogPath(name, u"_kernel.log")) && !name.empty())
        CTracer::Init(name.c_str(), TRACE_TO_EVENTLOG, kSourceTag);
}

// Everything that needs the whole object ran in FinalRelease.
CWatchdog::~CWatchdog() = default;

void CWatchdog::FinalRelease()
{
    // The start-up may still be creating servers: they must be held before
    // the teardown can let them go.
    m_threads.WaitAll(1000);
    HANDLE teardownThread = nullptr;
    {
        CCritSectionLock guard(m_stopLock);
        teardownThread = std::exchange(m_teardownThread, nullptr);
    }
    // A stop's teardown that outlived its ten seconds still uses this object.
    if (teardownThread) {
        WaitForSingleObject(teardownThread, INFINITE);
        CloseHandle(teardownThread);
    }
    Teardown();
    // The console's calls end before the manager they reach does; the
    // manager stops its update and its threads while the watchdog they
    // call is still whole.
    CoDisconnectObject(static_cast<IUpdaterFacade*>(&m_updaterFacade), 0);
    m_schedTaskMgr.Shutdown();
    m_servers.TakeSelf().Release();
    // The tracer stays open for the service host's stop record; the host
    // closes it after writing that record.
}

HRESULT CWatchdog::FinalConstruct()
{
    SetState(stateInitRunning);
    const DWORD error = m_threads.Create(DefferedInitThread, this);
    if (error != 0) {
        // Without the start-up thread nothing would ever wake the waiting
        // callers: the start-up counts as ended, and failed.
        ReportSystemError(TRACE_LOCATION(), u"FinalConstruct", error == static_cast<DWORD>(-1) ? 0 : error);
        EndInit(WDOG_E_NOTREADY);
    }
    return S_OK;
}

DWORD WINAPI CWatchdog::DefferedInitThread(LPVOID parameter)
{
    return static_cast<DWORD>(static_cast<CWatchdog*>(parameter)->DefferedInit());
}

HRESULT CWatchdog::EndInit(HRESULT result)
{
    m_initDone.Set();
    m_cfgReady.Set();
    return result;
}

template <class T>
HRESULT CWatchdog::CreateServer(REFCLSID clsid, CComPtr<T>& server, int line)
{
    const HRESULT hr = server.CoCreateInstance(clsid, nullptr, CLSCTX_ALL);
    if (FAILED(hr)) return Report(CTraceLocation(__FILE__, line), u"DefferedInit", hr);
    return hr;
}

HRESULT CWatchdog::DefferedInit()
{
    // 1. The apartment, left however the start-up ends.
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) {
        Record(TRACE_LOCATION(), hr);
        return EndInit(hr);
    }
    ApartmentExit apartment;

    // 2. The configuration server; 3. it exists.
    CComPtr<ICfgMgr> cfgMgr;
    hr = CreateServer(CLSID_CfgMgr, cfgMgr, __LINE__);
    if (FAILED(hr)) return EndInit(hr);
    if (!m_servers.StoreCfgMgr(cfgMgr)) {
        Abandon(cfgMgr);
        return EndInit(WDOG_E_NOTREADY);
    }
    SetState(stateCfgMgrExists);
    m_cfgReady.Set();

    // 4. The scanner manager, loaded into this process.
    CComPtr<IScannerMgr> scannerMgr;
    hr = CreateServer(CLSID_ScannerMgr, scannerMgr, __LINE__);
    if (FAILED(hr)) return EndInit(hr);
    if (!m_servers.StoreScannerMgr(scannerMgr)) {
        Abandon(scannerMgr, scannerMgr);
        return EndInit(WDOG_E_NOTREADY);
    }

    // 5. The object store.
    CComPtr<IObjectStore> objectStore;
    hr = CreateServer(CLSID_ObjectStore, objectStore, __LINE__);
    if (FAILED(hr)) return EndInit(hr);
    PurgeStoreLeftovers(objectStore);
    if (!m_servers.StoreObjectStore(objectStore)) {
        Abandon(objectStore);
        return EndInit(WDOG_E_NOTREADY);
    }

    // 6. Clients' releases must not end the watchdog while it serves.
    hr = LockSelf();
    if (FAILED(hr)) return EndInit(hr);

    // 7. Ready.
    SetState(stateReady);
    // 8. The scheduled-task manager; the watchdog stays ready without it.
    hr = m_schedTaskMgr.Start();
    if (FAILED(hr)) {
        Report(TRACE_LOCATION(), u"DefferedInit", hr);
        Report(TRACE_LOCATION(), u"DefferedInit", WDOG_E_SCHED_START);
    }
    // 9. The updater facade forwards to it.
    hr = m_updaterFacade.AttachSchedTaskMgr(&m_schedTaskMgr);
    if (FAILED(hr)) Report(TRACE_LOCATION(), u"DefferedInit", WDOG_E_FACADE_INIT);
    return EndInit(hr);
}

HRESULT CWatchdog::LockSelf()
{
    CComPtr<IWatchdog> self;
    HRESULT hr = QueryInterface(IID_IWatchdog, reinterpret_cast<void**>(&self));
    if (SUCCEEDED(hr)) hr = m_servers.LockSelf(self);
    if (hr == WDOG_E_NOTREADY) return hr;  // the teardown came first
    if (FAILED(hr)) {
        DebugSystemErrorLine(kClassName, u"DefferedInit", __LINE__, GetLastError());
        Report(TRACE_LOCATION(), u"DefferedInit", hr);
    }
    return hr;
}

HRESULT CWatchdog::requestObjectStore(IObjectStore** ppObjectStore)
{
    m_initDone.Wait(INFINITE);
    CComPtr<IObjectStore> objectStore = m_servers.ObjectStore();
    if (!objectStore) return WDOG_E_NOTREADY;
    return objectStore->QueryInterface(IID_IObjectStore, reinterpret_cast<void**>(ppObjectStore));
}

HRESULT CWatchdog::setObjectStore(IObjectStore* pObjectStore)
{
    CComPtr<IObjectStore> old;
    // After the teardown the watchdog holds no server any more.
    if (State() > stateInitRunning && m_servers.ReplaceObjectStore(pObjectStore, old)) return S_OK;
    return Report(TRACE_LOCATION(), u"setObjectStore", WDOG_E_NOTREADY);
}

HRESULT CWatchdog::requestScannerMgr(IScannerMgr** ppScannerMgr)
{
    m_initDone.Wait(INFINITE);
    CComPtr<IScannerMgr> scannerMgr = m_servers.ScannerMgr();
    if (State() != stateReady || !scannerMgr) return Report(TRACE_LOCATION(), u"requestScannerMgr", WDOG_E_NOTREADY);
    const HRESULT hr = scannerMgr->QueryInterface(IID_IScannerMgr, reinterpret_cast<void**>(ppScannerMgr));
    if (FAILED(hr)) return Report(TRACE_LOCATION(), u"requestScannerMgr", hr);
    return S_OK;
}

HRESULT CWatchdog::requestCfgMgr(ICfgMgr** ppCfgMgr)
{
    m_cfgReady.Wait(INFINITE);
    CComPtr<ICfgMgr> cfgMgr = m_servers.CfgMgr();
    if (State() <= stateInitRunning || !cfgMgr) return Report(TRACE_LOCATION(), u"requestCfgMgr", WDOG_E_NOTREADY);
    return cfgMgr->QueryInterface(IID_ICfgMgr, reinterpret_cast<void**>(ppCfgMgr));
}

HRESULT CWatchdog::updateBases()
{
    m_initDone.Wait(INFINITE);
    CComPtr<IScannerMgr> scannerMgr = m_servers.ScannerMgr();
    if (!scannerMgr) return E_FAIL;
    // While the scanner reloads, and after a failed reload, it is not handed out.
    SetState(stateBasesReloading);
    const HRESULT hr = scannerMgr->updateBases();
    if (FAILED(hr)) {
        Record(TRACE_LOCATION(), hr);
        return hr;
    }
    SetState(stateReady);
    return S_OK;
}

HRESULT CWatchdog::ReadBasesFolder(ICfgMgr* cfgMgr, std::u16string& folder)
{
    CComPtr<IUnknown> subset;
    HRESULT hr = cfgMgr->requestObject(PSS_ScannerMgr, requestRead, &subset);
    if (FAILED(hr)) return Report(TRACE_LOCATION(), u"updateZtbBases", hr);
    CComPtr<IScanMgrCfg> scannerCfg;
    hr = subset.QueryInterface(&scannerCfg);
    if (FAILED(hr)) return Report(TRACE_LOCATION(), u"updateZtbBases", hr);
    CComBSTR text;
    hr = scannerCfg->getBasesFolder(&text);
    if (FAILED(hr)) return Report(TRACE_LOCATION(), u"updateZtbBases", hr);
    folder.assign(text.view());
    // An empty or relative setting would name a folder that nobody chose.
    if (!CZtbBasesSwap::IsExistingAbsoluteFolder(folder))
        return Report(TRACE_LOCATION(), u"updateZtbBases", WDOG_E_NOBASESDIR);
    return S_OK;
}

HRESULT CWatchdog::MakeBackupFolder(std::u16string& folder)
{
    WCHAR temp[kTempPathChars + 1] = {};
    const DWORD length = GetTempPathW(kTempPathChars, temp);
    if (length == 0) return ReportSystemError(TRACE_LOCATION(), u"updateZtbBases", GetLastError());
    if (length > kTempPathLimit) {
        Record(TRACE_LOCATION(), WDOG_E_NOBASESDIR);
        return WDOG_E_NOBASESDIR;
    }
    folder = std::u16string(temp) + u"ZTBBAKCUP";
    return S_OK;
}

HRESULT CWatchdog::updateZtbBases(BSTR sourceDir)
{
    // 1. Only with both servers.
    CComPtr<ICfgMgr> cfgMgr = m_servers.CfgMgr();
    CComPtr<IScannerMgr> scannerMgr = m_servers.ScannerMgr();
    if (!cfgMgr || !scannerMgr) return WDOG_E_NOTREADY;
    CCritSectionLock swapping(m_swapLock);

    // 2. The databases folder; 3., 4. the backup folder's path.
    std::u16string basesFolder;
    HRESULT hr = ReadBasesFolder(cfgMgr, basesFolder);
    if (FAILED(hr)) return hr;
    std::u16string backupFolder;
    hr = MakeBackupFolder(backupFolder);
    if (FAILED(hr)) return hr;

    // Nothing is touched before the source is known to hold databases.
    const std::u16string source(sourceDir ? sourceDir : u"", SysStringLen(sourceDir));
    CZtbBasesSwap swap(basesFolder, backupFolder);
    hr = swap.CheckSource(source);
    if (FAILED(hr)) return hr;

    // 5. The backup folder (an existing one is reused).
    if (!CreateDirectoryW(backupFolder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        const DWORD error = GetLastError();
        Record(TRACE_LOCATION(), HRESULT_FROM_WIN32(error), error);
        return HRESULT_FROM_WIN32(error);
    }
    // 6. Back up; 7., 8. empty the databases folder and fill it from the source.
    hr = swap.Backup();
    if (FAILED(hr)) return hr;
    hr = swap.Replace(source);
    if (FAILED(hr)) return hr;

    // 9. The scanner loads the new databases.
    hr = scannerMgr->updateBases();
    if (FAILED(hr)) {
        Record(TRACE_LOCATION(), hr);
        return hr;
    }
    return S_OK;
}

HRESULT CWatchdog::stop()
{
    HANDLE thread = nullptr;
    {
        CCritSectionLock guard(m_stopLock);
        if (!m_teardownThread) {
            m_teardownThread = CreateThread(nullptr, 0, TeardownThread, this, 0, nullptr);
            if (!m_teardownThread) return ReportSystemError(TRACE_LOCATION(), u"stop", GetLastError());
        }
        // The handle stays open until the destructor, which waits for it.
        thread = m_teardownThread;
    }
    WaitForSingleObject(thread, kStopWaitMs);
    return S_OK;
}

DWORD WINAPI CWatchdog::TeardownThread(LPVOID parameter)
{
    return static_cast<DWORD>(static_cast<CWatchdog*>(parameter)->Teardown());
}

HRESULT CWatchdog::Teardown()
{
    if (m_tornDown.exchange(true)) return S_OK;
    // 1. Callers that wait for the start-up wake up, and answer not ready.
    m_initDone.Set();
    m_cfgReady.Set();
    // 2.
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) {
        Record(TRACE_LOCATION(), hr);
        return hr;
    }
    ApartmentExit apartment;
    // From here on no request gets a server.
    CWatchdogServers::Taken servers = m_servers.TakeAll();
    // 3. Cut every client off.
    if (servers.objectStore) CoDisconnectObject(servers.objectStore, 0);
    if (servers.scannerMgr) CoDisconnectObject(servers.scannerMgr, 0);
    if (servers.cfgMgr) CoDisconnectObject(servers.cfgMgr, 0);
    if (servers.self) CoDisconnectObject(servers.self, 0);
    // 4. The scanner waits for its scan threads; 5. then every server goes.
    if (servers.scannerMgr) {
        servers.scannerMgr->stop();
        servers.scannerMgr.Release();
    }
    servers.objectStore.Release();
    servers.cfgMgr.Release();
    return S_OK;
}

HRESULT CWatchdog::requestUpdaterFacade(IUnknown** ppIUnknown)
{
    m_initDone.Wait(INFINITE);
    if (!ppIUnknown) {
        Record(TRACE_LOCATION(), WDOG_E_NOFACADE);
        return WDOG_E_NOFACADE;
    }
    return m_updaterFacade.QueryInterface(IID_IUpdaterFacade, reinterpret_cast<void**>(ppIUnknown));
}

HRESULT CWatchdog::setScanOption()
{
    CComPtr<IScannerMgr> scannerMgr = m_servers.ScannerMgr();
    if (!scannerMgr) return E_FAIL;
    return scannerMgr->setScanOption();
}
