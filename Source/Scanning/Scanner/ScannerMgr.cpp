// CScannerMgr: construction, the client registry and the methods of
// IScannerMgr that neither queue tasks nor load the engine.
#include "ScannerMgr.h"

#include <utility>

#include "Common/Codes/ResultCodes.h"
#include "Common/ModuleLogPath.h"
#include "Common/CritSectionLock.h"
#include "Common/FailureDebugLine.h"
#include "Common/Tracer.h"
#include "ScannerTrace.h"

using namespace scanner;

namespace {
constexpr const WCHAR* kLogSuffix = u"_scanner.log";
constexpr const WCHAR* kEventSourceTag = u"UBRA";
constexpr DWORD kTracerDefaults = 0x02;
}  // namespace

CScannerMgr::CScannerMgr()
{
    std::u16string logName;
    if (SUCCEEDED(MakeModuleLogPath(logName, kLogSuffix))) CTracer::Init(logName.c_str(), kTracerDefaults, kEventSourceTag);
}

CScannerMgr::~CScannerMgr()
{
    // Nothing of this module may still run once the object is gone: the
    // background threads end first, then the scan threads.
    EndBackgroundThreads();
    StopScanThreads();
    counters_.Unbind();
    reloadRequest_.Set();
    reloadDone_.Set();
    CTracer::Uninit(kEventSourceTag);
    engine_.Clear(false);
    ownStore_.Release();
    std::map<GUID, CComPtr<IScannerMgrEvents>, GuidBytesLess> clients;
    {
        CCritSectionLock guard(lock_);
        clients.swap(clients_);
    }
    queue_.Close();
}

HRESULT CScannerMgr::FinalConstruct()
{
    {
        CCritSectionLock guard(lock_);
        const HRESULT hr = CoCreateInstance(CLSID_ObjectStore, nullptr, CLSCTX_SERVER, IID_IObjectStore,
                                            reinterpret_cast<void**>(&ownStore_));
        if (FAILED(hr) || !ownStore_) {
            SCANNER_FAILURE(u"Create", SCAN_E_OBJECTSTORE);
            return SCAN_E_OBJECTSTORE;
        }
    }
    return InitInternal();
}

HRESULT CScannerMgr::InitInternal()
{
    InterlockedExchange(&state_, stateInitialising);
    if (FAILED(queue_.Create(kMostScanThreads))) {
        SCANNER_FAILURE(u"InitInternal", SCAN_E_PORT);
        return SCAN_E_PORT;
    }
    initThread_ = CreateThread(nullptr, 0, &CScannerMgr::DefferedInit, this, 0, nullptr);
    if (initThread_ == nullptr) {
        SCANNER_FAILURE(u"InitInternal", SCAN_E_THREAD);
        return SCAN_E_THREAD;
    }
    return S_OK;
}

HRESULT CScannerMgr::registerScannerClient(IScannerMgrEvents* pScannerMgrEvents, GUID* pScannerClientID)
{
    if (State() != stateReady) {
        SCANNER_FAILURE(u"registerScannerClient", SCAN_E_NOTREADY);
        return SCAN_E_NOTREADY;
    }
    if (pScannerMgrEvents == nullptr || pScannerClientID == nullptr) {
        SCANNER_FAILURE(u"registerScannerClient", SCAN_E_INVALIDARG);
        return SCAN_E_INVALIDARG;
    }
    CCritSectionLock guard(lock_);
    const HRESULT hr = CoCreateGuid(pScannerClientID);
    if (FAILED(hr)) {
        SCANNER_TRACE_ERROR(SYS_E_GUID);
        DebugSystemErrorLine(u"CScannerMgr", u"registerScannerClient", __LINE__, static_cast<DWORD>(hr) & 0xFFFF);
        return hr;
    }
    clients_[*pScannerClientID] = pScannerMgrEvents;
    return S_OK;
}

HRESULT CScannerMgr::unregisterScannerClient(GUID ScannerClientID)
{
    CComPtr<IScannerMgrEvents> released;  // let go of the sink outside the lock
    {
        CCritSectionLock guard(lock_);
        const auto it = clients_.find(ScannerClientID);
        if (it == clients_.end()) {
            SCANNER_FAILURE(u"unregisterScannerClient", SCAN_E_NOCLIENT);
            return SCAN_E_NOCLIENT;
        }
        released = std::move(it->second);
        clients_.erase(it);
    }
    return S_OK;
}

HRESULT CScannerMgr::scan(GUID, GUID, ULONG, GUID*)
{
    SCANNER_FAILURE(u"scan", SCAN_E_NOTIMPL);
    return SCAN_E_NOTIMPL;
}

HRESULT CScannerMgr::getBasesInfo(ULONG* dwOfViruses, ULONG* dwYear, ULONG* dwMonth, ULONG* dwDay)
{
    if (!dwOfViruses || !dwYear || !dwMonth || !dwDay) return SCAN_E_INVALIDARG;
    if (State() != stateReady) {
        SCANNER_DEBUG_LINE(u"getBasesInfo", SCAN_E_NOTREADY);
        return SCAN_E_NOTREADY;
    }
    const EngineLeasePtr engine = engine_.Acquire();
    if (!engine) return SCAN_E_NO_ENGINE;
    EngineBasesInfoT info{};
    const HRESULT hr = engine->get()->getBasesInfo(&info);
    if (FAILED(hr)) return SCAN_E_BASESINFO;
    *dwOfViruses = info.virusCount;
    *dwYear = info.year;
    *dwMonth = info.month;
    *dwDay = info.day;
    return hr;
}

HRESULT CScannerMgr::isReady() { return State() == stateReady ? S_OK : SCAN_E_NOTREADY; }

HRESULT CScannerMgr::setStatus(ScannerStatusT)
{
    SetStatusValue(sstatusCheck);
    return S_OK;
}

HRESULT CScannerMgr::getStatus(ScannerStatusT* pStatus)
{
    if (pStatus == nullptr) return SCAN_E_INVALIDARG;
    *pStatus = Status();
    return S_OK;
}

HRESULT CScannerMgr::setScanOption()
{
    ULONG options = 0;
    const HRESULT hr = CScannerConfig::ReadScanOptions(options);
    if (FAILED(hr)) return hr;
    // The console saves the store's folder with the scan options: the check
    // of what may be scanned follows it now, not at the next reload.
    std::u16string storeFolder;
    const HRESULT folder = CScannerConfig::ReadStoreFolder(u"setScanOption", storeFolder);
    CCritSectionLock guard(lock_);
    settings_.scanOptions = options;
    if (SUCCEEDED(folder)) {
        settings_.storeFolder = storeFolder;
        storeGuard_.SetFolder(storeFolder);
    }
    return hr;
}

HRESULT CScannerMgr::stop()
{
    {
        CComPtr<IObjectStore> store;
        CCritSectionLock guard(lock_);
        store = std::move(ownStore_);
    }
    StopScanThreads();
    // A stopped manager scans and reloads nothing: its engine goes once no
    // scan holds it, and the reload thread ends.
    engine_.Clear(true);
    reloadRequest_.Set();
    return S_OK;
}

void CScannerMgr::StopScanThreads()
{
    std::lock_guard<std::mutex> serial(stopMutex_);
    LONG running = 0;
    {
        // The state is stopped before the stop packets go in, so that every
        // task ahead of them is answered as a stopped manager answers it, and
        // no initialisation can start scan threads after this.
        CCritSectionLock guard(lock_);
        InterlockedExchange(&state_, stateStopped);
        running = std::exchange(scanThreadCount_, 0);
    }
    for (LONG i = 0; i < running; ++i) {
        auto packet = std::make_unique<ScanTask>();
        packet->stopMark = ScanTask::kStopMark;
        counters_.PendingIncrement();
        if (FAILED(queue_.Post(std::move(packet)))) counters_.PendingDecrement();
    }
    scanThreads_.WaitAll(INFINITE);
    AnswerLeftovers();
}
