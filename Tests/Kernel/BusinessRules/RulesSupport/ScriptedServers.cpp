#include "ScriptedServers.h"

#include <chrono>

#include "Common/Codes/ResultCodes.h"

namespace rulestest {

namespace {

// A class factory handing out one object.
class SingleObjectFactory final : public TestObject<IClassFactory> {
public:
    explicit SingleObjectFactory(IUnknown* object) : object_(object) {}
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (!object) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *object = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override
    {
        if (outer) return CLASS_E_NOAGGREGATION;
        return object_->QueryInterface(iid, object);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    CComPtr<IUnknown> object_;
};

}  // namespace

HRESULT ScriptedScanner::QueryInterface(REFIID iid, void** object)
{
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IScannerMgr) {
        *object = static_cast<IScannerMgr*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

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

HRESULT ScriptedWatchdog::QueryInterface(REFIID iid, void** object)
{
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IWatchdog) {
        *object = static_cast<IWatchdog*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT ScriptedWatchdog::requestScannerMgr(IScannerMgr** scanner)
{
    *scanner = nullptr;
    const HRESULT hr = scannerAnswer.load();
    if (FAILED(hr)) return hr;
    return scanner_.CopyTo(scanner);
}

HRESULT ScriptedWatchdog::requestCfgMgr(ICfgMgr** cfgMgr)
{
    *cfgMgr = nullptr;
    return cfgMgr_.CopyTo(cfgMgr);
}

HRESULT SubsetlessCfgMgr::QueryInterface(REFIID iid, void** object)
{
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_ICfgMgr) {
        *object = static_cast<ICfgMgr*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT SubsetlessCfgMgr::requestObject(ULONG subsetID, RequestTypeT requestType, IUnknown** object)
{
    if (object) *object = nullptr;
    if ((subsetID & ~PSS_DefaultsFlag) == PSS_Rulvane || (subsetID & ~PSS_DefaultsFlag) == PSS_RulvaneEx)
        return CFG_E_NOOBJECT;
    return real_->requestObject(subsetID, requestType, object);
}

WatchdogRegistration::WatchdogRegistration(IWatchdog* watchdog)
{
    auto* factory = new SingleObjectFactory(watchdog);
    result_ = CoRegisterClassObject(CLSID_Watchdog, static_cast<IClassFactory*>(factory), CLSCTX_LOCAL_SERVER,
                                    REGCLS_MULTIPLEUSE, &cookie_);
    factory->Release();
}

WatchdogRegistration::~WatchdogRegistration()
{
    if (cookie_ != 0) CoRevokeClassObject(cookie_);
}

}  // namespace rulestest
