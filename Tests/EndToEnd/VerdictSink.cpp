/*
 * Receives scan verdicts through a COM callback and hands them to waiting threads.
 * scanningCompleted stores each verdict under its task id and wakes the waiters; WaitFor sleeps
 * until its own id is in the map. One mutex guards the map, so the two may come in either order.
 */
#include "VerdictSink.h"

#include <chrono>

namespace endtoend {

HRESULT VerdictSink::QueryInterface(REFIID iid, void** object)
{
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_IScannerMgrEvents) return E_NOINTERFACE;
    *object = static_cast<IScannerMgrEvents*>(this);
    AddRef();
    return S_OK;
}

ULONG VerdictSink::AddRef() { return ++refs_; }

ULONG VerdictSink::Release()
{
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
}

HRESULT VerdictSink::scanningCompleted(GUID scannerTaskID, GUID objectID, ScanningResultT scanningResult,
                                       BSTR virusName)
{
    Verdict verdict;
    verdict.objectId = objectID;
    verdict.result = scanningResult;
    // The name belongs to the caller: it is copied.
    if (virusName) verdict.virusName.assign(virusName, SysStringLen(virusName));
    {
        std::lock_guard<std::mutex> guard(lock_);
        verdicts_[scannerTaskID] = verdict;
    }
    // All waiters are woken, since each may wait for another task id.
    arrived_.notify_all();
    return S_OK;
}

bool VerdictSink::WaitFor(const GUID& taskId, int timeoutMs, Verdict& verdict)
{
    std::unique_lock<std::mutex> guard(lock_);
    const bool found = arrived_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                         [&] { return verdicts_.count(taskId) != 0; });
    // The entry stays in the map, so a second wait for the same task returns at once.
    if (found) verdict = verdicts_[taskId];
    return found;
}

size_t VerdictSink::Count()
{
    std::lock_guard<std::mutex> guard(lock_);
    return verdicts_.size();
}

}  // namespace endtoend
