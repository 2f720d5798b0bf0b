// CScannerMgr: queueing scan tasks, the scan threads, the verdict of each task
// and its delivery to the client.
#include "Common/Codes/ResultCodes.h"
#include "Common/CritSectionLock.h"
#include "EngineFlags.h"
#include "ScannerMgr.h"
#include "ScannerTrace.h"
#include "VerdictMap.h"

using namespace scanner;

namespace {
// Milliseconds that each scan thread sleeps before it initialises COM and takes tasks.
constexpr DWORD kStartDelay = 1000;
// Milliseconds an idle thread waits before ScanLoop looks at the state again.
constexpr DWORD kTakeWait = 10000;
}  // namespace

// Stores only the client's ID, not a sink. WorkTask looks the client up when the task is worked,
// so a client that has left by then gets no verdict.
HRESULT CScannerMgr::scanEx(IObjectStore* pObjectStore, GUID ScannerClientID, GUID objectID, ULONG option,
                            GUID* pScannerTaskID)
{
    // The limit is tested first, also before readiness.
    if (static_cast<ULONG>(counters_.Pending()) > __atomic_load_n(&queueLimit_, __ATOMIC_SEQ_CST)) {
        // The test is strictly greater: with a limit of 10, a call that finds 10 pending is
        // accepted and one that finds 11 is refused. Pending includes tasks being scanned, since
        // WorkTask lowers the count last.
        SCANNER_DEBUG_LINE(u"scan", SCAN_E_QUEUEFULL);
        return SCAN_E_QUEUEFULL;
    }
    if (State() != stateReady) {
        SCANNER_DEBUG_LINE(u"scanEx", SCAN_E_NOTREADY);
        return SCAN_E_NOTREADY;
    }
    if (pObjectStore == nullptr) return SCAN_E_INVALIDARG;
    // The ID reaches the caller's variable before the task is posted, because a scan thread may
    // deliver the verdict before this call returns.
    const HRESULT hr = pScannerTaskID ? CoCreateGuid(pScannerTaskID) : E_POINTER;
    if (FAILED(hr)) {
        SCANNER_DEBUG_LINE(u"scanEx", hr);
        return hr;
    }
    auto task = std::make_unique<ScanTask>();
    task->store = pObjectStore;
    task->clientId = ScannerClientID;
    task->objectId = objectID;
    task->option = option;
    task->taskId = *pScannerTaskID;
    return QueueTask(std::move(task), u"scanEx");
}

// Does not test the queue limit, though its tasks raise the same pending count that scanEx tests.
// The task carries its own sink, so the verdict needs no entry in clients_.
HRESULT CScannerMgr::scanExQ(IObjectStore* pObjectStore, IScannerMgrEvents* pScannerMgrEvents, GUID objectID,
                             ULONG option, GUID* pScannerTaskID)
{
    if (State() != stateReady) {
        SCANNER_FAILURE(u"scanExQ", SCAN_E_NOTREADY);
        return SCAN_E_NOTREADY;
    }
    if (pObjectStore == nullptr) return SCAN_E_INVALIDARG;
    const HRESULT hr = pScannerTaskID ? CoCreateGuid(pScannerTaskID) : E_POINTER;
    if (FAILED(hr)) {
        SCANNER_FAILURE(u"scanExQ", hr);
        return hr;
    }
    auto task = std::make_unique<ScanTask>();
    task->store = pObjectStore;
    task->sink = pScannerMgrEvents;
    task->objectId = objectID;
    task->option = option;
    task->taskId = *pScannerTaskID;
    return QueueTask(std::move(task), u"scanExQ");
}

// Takes the task over whether or not it can be queued. Each increment here is matched by one
// decrement: below when the post fails, otherwise at the end of WorkTask.
HRESULT CScannerMgr::QueueTask(ScanTaskPtr task, LPCWSTR method)
{
    // Counted before it is posted, so that a fast scan thread never takes the
    // count below zero (which the unsigned limit test would read as full).
    counters_.PendingIncrement();
    const HRESULT hr = queue_.Post(std::move(task));
    if (FAILED(hr)) {
        // The queue released the task; the caller learns that it was not queued.
        counters_.PendingDecrement();
        SCANNER_FAILURE(method, hr);
    }
    return hr;
}

DWORD WINAPI CScannerMgr::ScanThread(LPVOID parameter)
{
    Sleep(kStartDelay);
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        SCANNER_TRACE_ERROR(COM_E_COINIT);
        return 0;
    }
    // ScanLoop's COM references are gone when it returns, so they are released before
    // CoUninitialize.
    static_cast<CScannerMgr*>(parameter)->ScanLoop();
    CoUninitialize();
    return 0;
}

void CScannerMgr::ScanLoop()
{
    // stateStopped does not end the loop: tasks ahead of the stop packet are still taken, and
    // WorkTask answers them as not scanned.
    while (State() != stateNew) {
        ScanTaskPtr task;
        DWORD error = 0;
        const CScanQueue::TakeResult taken = queue_.Take(kTakeWait, task, error);
        if (taken == CScanQueue::TakeResult::timeout) continue;
        if (taken == CScanQueue::TakeResult::failed) {
            SCANNER_TRACE_ERROR(SCAN_E_DEQUEUE);
            // On a closed queue every further Take would fail at once and the loop would spin.
            if (!queue_.IsOpen()) return;
            continue;
        }
        if (task->IsStop()) {
            // A stop packet lowers the count like a task, so its sender has to count it as
            // pending.
            counters_.PendingDecrement();
            return;
        }
        WorkTask(std::move(task));
    }
}

// Takes one task from sink lookup through verdict to delivery. Every path reaches the final
// decrement, including the one without a sink.
void CScannerMgr::WorkTask(ScanTaskPtr task)
{
    CComPtr<IScannerMgrEvents> sink = task->sink;
    if (!sink) {
        CCritSectionLock guard(lock_);
        const auto it = clients_.find(task->clientId);
        // The copied reference keeps the sink alive after the lock is released, even if the client
        // is removed meanwhile.
        if (it != clients_.end()) sink = it->second;
    }
    if (!sink) {
        SCANNER_FAILURE(u"ScanThread", SCAN_E_CLIENT_GONE);
    } else {
        // Stays the answer when the manager is ready but its status allows no scan, or when
        // ScanObject fails; that is why its return value can be ignored.
        ScanningResultT verdict = sresultScanError;
        CComBSTR virusName(u"");
        bool reached = true;
        const LONG state = State();
        if (state == stateStopped) {
            verdict = sresultNonScanned;
            counters_.Count(slotNotScanned);
        } else if (state == stateReady) {
            const ScannerStatusT status = Status();
            if (status == sstatusCheck || status == sstatusUpdate) ScanObject(*task, verdict, virusName);
        } else {
            SCANNER_TRACE_ERROR(SCAN_E_STOPPED);
            // In any state but stopped or ready the client is not called at all.
            reached = false;
        }
        if (reached) NotifyScanMgrEvent(sink, *task, verdict, virusName);
    }
    counters_.PendingDecrement();
    // `task` goes here with its store and sink references.
}

// Holds the object open only long enough to read its physical name and length. A failed close also
// gives false, as the scan must not run with the store's lock still held.
bool CScannerMgr::OpenAndLocate(const ScanTask& task, CComBSTR& physicalName)
{
    ULONG handle = 0;
    HRESULT hr = task.store->openObject(task.objectId, accessXLock, &handle);
    if (FAILED(hr)) {
        SCANNER_DEBUG_LINE(u"ScanThread", hr);
        return false;
    }
    // From here on the object is closed on every path.
    ObjectInfoT info{};
    hr = task.store->getObjectInfo(task.objectId, &info);
    // Takes ownership of the string before hr is tested, so it is freed on failure too.
    physicalName.Attach(info.physicalName);
    if (SUCCEEDED(hr)) counters_.AddBytes(info.len);
    else SCANNER_DEBUG_LINE(u"ScanThread", hr);
    // The scan runs without the object store's lock.
    const HRESULT closed = task.store->closeObject(&handle);
    if (FAILED(closed)) SCANNER_DEBUG_LINE(u"ScanThread", closed);
    return SUCCEEDED(hr) && SUCCEEDED(closed);
}

// On false, verdict is still sresultScanError and virusName is unchanged, so the caller can
// deliver both as they are.
bool CScannerMgr::ScanObject(const ScanTask& task, ScanningResultT& verdict, CComBSTR& virusName)
{
    verdict = sresultScanError;
    CComBSTR physicalName;
    if (!OpenAndLocate(task, physicalName)) return false;
    std::u16string reason;
    // The path comes from the caller's store, so it is checked before the engine gets to open the
    // file.
    if (!storeGuard_.Admits(std::u16string(physicalName.view()), &reason)) {
        const std::u16string text = reason + u": " + std::u16string(physicalName.view());
        TraceError(TRACE_LOCATION(), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), text.c_str());
        return false;
    }
    // Each scan holds the engine it started with, so that a reload never
    // uninitialises an engine under a running scan.
    const EngineLeasePtr engine = engine_.Acquire();
    if (!engine) {
        SCANNER_TRACE_ERROR(SCAN_E_NO_ENGINE);
        return false;
    }
    ULONG scanOptions = 0;
    {
        CCritSectionLock guard(lock_);
        // One copy serves both the engine flags and the cure decision, so a settings change in
        // between cannot split them.
        scanOptions = settings_.scanOptions;
    }
    EngineOptionsT options{ToEngineFlags(scanOptions), kEngineTimeout, kEngineMarker};
    EngineResultT result{};
    result.code = -1;  // an engine that fills nothing has failed
    if (UseCure(scanOptions, task.option))
        engine->get()->cureFile(physicalName, 0, &options, 0, &result, 0);
    else
        engine->get()->checkFile(physicalName, &options, 0, &result, 0);
    physicalName.Empty();
    // Publishes the total to which OpenAndLocate added this object's length.
    counters_.WriteKilobytes();
    // Counted before the code is mapped, so a scan with an unknown result code is included.
    counters_.Count(slotScanned);

    const VerdictT mapped = MapEngineCode(result.code);
    if (!mapped.known) {
        SCANNER_TRACE_ERROR(SCAN_E_BADRESULT);
        return false;
    }
    // Slot 0 marks a code without a counter of its own.
    if (mapped.slot != 0) counters_.Count(mapped.slot);
    verdict = mapped.result;
    // Forces a terminator, so that Widen stops inside the buffer even if the engine filled it
    // completely.
    result.virusName[sizeof(result.virusName) - 1] = 0;
    virusName = CComBSTR(platform::Widen(result.virusName));
    return true;
}

// Delivers the verdict; a sink that fails the call loses its registration, so later scanEx tasks
// for that client find no sink.
HRESULT CScannerMgr::NotifyScanMgrEvent(IScannerMgrEvents* sink, const ScanTask& task, ScanningResultT verdict,
                                        BSTR virusName)
{
    const HRESULT hr = sink->scanningCompleted(task.taskId, task.objectId, verdict, virusName);
    if (SUCCEEDED(hr)) return hr;
    SCANNER_DEBUG_LINE(u"NotifyScanMgrEvent", SCAN_E_NOTIFY);
    SCANNER_DEBUG_LINE(u"NotifyScanMgrEvent", hr);
    SCANNER_TRACE_ERROR(SCAN_E_NOTIFY);
    SCANNER_TRACE_ERROR(hr);
    CComPtr<IScannerMgrEvents> removed;  // released outside the lock
    {
        CCritSectionLock guard(lock_);
        const auto it = clients_.find(task.clientId);
        if (it != clients_.end()) {
            removed = std::move(it->second);
            clients_.erase(it);
            return hr;
        }
    }
    // Tasks from scanExQ carry a zero client ID, so without an entry under that ID their failures
    // end here.
    SCANNER_FAILURE(u"NotifyScanMgrEvent", SCAN_E_NOCLIENT);
    return SCAN_E_NOCLIENT;
}

// WorkTask reads the state afresh, so the manager must already be in stateStopped for these tasks
// to be answered as not scanned.
void CScannerMgr::AnswerLeftovers()
{
    // Tasks that slipped in behind the stop packets: answered as a stopped
    // manager answers, so that no task is lost without a verdict.
    for (;;) {
        ScanTaskPtr task;
        DWORD error = 0;
        // A wait of 0 takes only what is already queued; the first timeout or failure ends the
        // drain.
        if (!queue_.IsOpen() || queue_.Take(0, task, error) != CScanQueue::TakeResult::task) return;
        if (task->IsStop()) {
            counters_.PendingDecrement();
            continue;
        }
        WorkTask(std::move(task));
    }
}
