/*
 * Keeps the registered sinks, the scripted answers and the accepted scans under one mutex, and
 * turns a recorded scan into calls on the sinks. registerScannerClient adds a sink, scanEx appends
 * a scan, and Verdict looks that scan up by index and passes its ids to VerdictFor, which calls
 * every sink. The mutex is not recursive, so it is let go before a sink is called and before one
 * method calls another that locks.
 */
#include "FakeScannerMgr.h"

#include <chrono>

namespace fakes {

using Guard = std::lock_guard<std::mutex>;

HRESULT FakeScannerMgr::registerScannerClient(IScannerMgrEvents* events, GUID* clientId)
{
    if (!events || !clientId) return E_INVALIDARG;
    Guard guard(lock_);
    // Tested with FAILED, so a scripted success code other than S_OK still registers and the
    // caller gets S_OK. Refused calls are not counted, while unregisterScannerClient counts even
    // an unknown id.
    if (FAILED(registerAnswer_)) return registerAnswer_;
    CoCreateGuid(clientId);
    clients_.emplace_back(*clientId, CComPtr<IScannerMgrEvents>(events));
    ++registrations_;
    return S_OK;
}

HRESULT FakeScannerMgr::unregisterScannerClient(GUID clientId)
{
    CComPtr<IScannerMgrEvents> gone;  // released after the lock
    Guard guard(lock_);
    ++unregistrations_;
    for (auto it = clients_.begin(); it != clients_.end(); ++it) {
        if (it->first != clientId) continue;
        gone = it->second;
        clients_.erase(it);
        return S_OK;
    }
    return E_INVALIDARG;
}

HRESULT FakeScannerMgr::scanEx(IObjectStore* store, GUID clientId, GUID objectId, ULONG option, GUID* taskId)
{
    if (!taskId) return E_POINTER;
    std::optional<ScanningResultT> atOnce;
    std::u16string virus;
    ScanCall call;
    {
        Guard guard(lock_);
        // A refused scan leaves no trace: the task id is not written and the scan takes no index
        // for Verdict.
        if (FAILED(scanAnswer_)) return scanAnswer_;
        call.store = store;
        call.clientId = clientId;
        call.objectId = objectId;
        call.option = option;
        CoCreateGuid(&call.taskId);
        *taskId = call.taskId;
        scans_.push_back(call);
        atOnce = verdictAtOnce_;
        virus = virusAtOnce_;
    }
    scanned_.notify_all();
    // By now the caller's task id is written and the scan recorded, so a sink may look at either.
    // What the sinks answer does not change the S_OK below.
    if (atOnce) VerdictFor(call.taskId, objectId, *atOnce, virus.c_str());
    return S_OK;
}

void FakeScannerMgr::AnswerRegistrations(HRESULT hr)
{
    Guard guard(lock_);
    registerAnswer_ = hr;
}

void FakeScannerMgr::AnswerScans(HRESULT hr)
{
    Guard guard(lock_);
    scanAnswer_ = hr;
}

void FakeScannerMgr::VerdictAtOnce(std::optional<ScanningResultT> result, std::u16string virus)
{
    Guard guard(lock_);
    verdictAtOnce_ = result;
    virusAtOnce_ = std::move(virus);
}

HRESULT FakeScannerMgr::Verdict(size_t index, ScanningResultT result, const char16_t* virus)
{
    ScanCall call;
    {
        Guard guard(lock_);
        if (index >= scans_.size()) return E_INVALIDARG;
        call = scans_[index];
    }
    return VerdictFor(call.taskId, call.objectId, result, virus);
}

HRESULT FakeScannerMgr::VerdictFor(const GUID& task, const GUID& object, ScanningResultT result,
                                   const char16_t* virus)
{
    std::vector<CComPtr<IScannerMgrEvents>> sinks;
    {
        Guard guard(lock_);
        // The copies hold references, so a sink that unregisters during its call stays alive until
        // the loop is done.
        for (auto& client : clients_) sinks.push_back(client.second);
    }
    CComBSTR name(virus);
    HRESULT last = S_OK;
    for (auto& sink : sinks) last = sink->scanningCompleted(task, object, result, name);
    // One failing sink does not stop the others, and only the last answer is returned: E_FAIL
    // followed by S_OK gives S_OK.
    return sinks.empty() ? E_UNEXPECTED : last;
}

void FakeScannerMgr::DropClients()
{
    std::vector<std::pair<GUID, CComPtr<IScannerMgrEvents>>> gone;  // released after the lock
    Guard guard(lock_);
    gone.swap(clients_);
}

std::vector<ScanCall> FakeScannerMgr::Scans()
{
    Guard guard(lock_);
    return scans_;
}

size_t FakeScannerMgr::ScanCount()
{
    Guard guard(lock_);
    return scans_.size();
}

bool FakeScannerMgr::WaitScans(size_t count, int timeoutMs)
{
    std::unique_lock<std::mutex> guard(lock_);
    // Counts all scans recorded so far, not new ones: with 2 recorded, a wait for 2 returns at
    // once and a wait for 3 ends with the next scan.
    return scanned_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return scans_.size() >= count; });
}

size_t FakeScannerMgr::Registered()
{
    Guard guard(lock_);
    return clients_.size();
}

int FakeScannerMgr::Registrations()
{
    Guard guard(lock_);
    return registrations_;
}

int FakeScannerMgr::Unregistrations()
{
    Guard guard(lock_);
    return unregistrations_;
}

}  // namespace fakes
