#include "ScriptedServers.h"

#include <chrono>

#include "Common/Codes/ResultCodes.h"

namespace rulestest {

HRESULT ScriptedScanner::registerScannerClient(IScannerMgrEvents* events, GUID* clientId)
{
    if (!events || !clientId) return E_INVALIDARG;
    CoCreateGuid(clientId);
    std::lock_guard<std::mutex> guard(lock_);
    clients_.emplace_back(*clientId, CComPtr<IScannerMgrEvents>(events));
    return S_OK;
}

HRESULT ScriptedScanner::unregisterScannerClient(GUID clientId)
{
    CComPtr<IScannerMgrEvents> gone;
    std::lock_guard<std::mutex> guard(lock_);
    for (auto it = clients_.begin(); it != clients_.end(); ++it) {
        if (it->first != clientId) continue;
        gone = it->second;
        clients_.erase(it);
        return S_OK;
    }
    return E_INVALIDARG;
}

HRESULT ScriptedScanner::scanEx(IObjectStore* store, GUID clientId, GUID objectId, ULONG option, GUID* taskId)
{
    std::unique_lock<std::mutex> guard(lock_);
    if (FAILED(answer_)) return answer_;
    ScanCall call;
    call.store = store;
    call.clientId = clientId;
    call.objectId = objectId;
    call.option = option;
    CoCreateGuid(&call.taskId);
    *taskId = call.taskId;
    scans_.push_back(call);
    guard.unlock();
    scanned_.notify_all();
    return S_OK;
}

void ScriptedScanner::AnswerScans(HRESULT hr)
{
    std::lock_guard<std::mutex> guard(lock_);
    answer_ = hr;
}

std::vector<ScanCall> ScriptedScanner::Scans()
{
    std::lock_guard<std::mutex> guard(lock_);
    return scans_;
}

size_t ScriptedScanner::ScanCount()
{
    std::lock_guard<std::mutex> guard(lock_);
    return scans_.size();
}

bool ScriptedScanner::WaitScans(size_t count, int timeoutMs)
{
    std::unique_lock<std::mutex> guard(lock_);
    return scanned_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return scans_.size() >= count; });
}

size_t ScriptedScanner::Registered()
{
    std::lock_guard<std::mutex> guard(lock_);
    return clients_.size();
}

HRESULT ScriptedScanner::Verdict(size_t index, ScanningResultT result, const char16_t* virus)
{
    ScanCall call;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (index >= scans_.size()) return E_INVALIDARG;
        call = scans_[index];
    }
    return VerdictFor(call.taskId, call.objectId, result, virus);
}

HRESULT ScriptedScanner::VerdictFor(const GUID& task, const GUID& object, ScanningResultT result, const char16_t* virus)
{
    std::vector<CComPtr<IScannerMgrEvents>> sinks;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (auto& client : clients_) sinks.push_back(client.second);
    }
    CComBSTR name(virus);
    HRESULT last = S_OK;
    for (auto& sink : sinks) last = sink->scanningCompleted(task, object, result, name);
    return sinks.empty() ? E_UNEXPECTED : last;
}

HRESULT SubsetlessCfgMgr::requestObject(ULONG subsetID, RequestTypeT requestType, IUnknown** object)
{
    if (object) *object = nullptr;
    if ((subsetID & ~PSS_DefaultsFlag) == PSS_Rulvane || (subsetID & ~PSS_DefaultsFlag) == PSS_RulvaneEx)
        return CFG_E_NOOBJECT;
    return real_->requestObject(subsetID, requestType, object);
}

}  // namespace rulestest
