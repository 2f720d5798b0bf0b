#include "ScriptedServers.h"

#include <vector>

namespace wdogtest {

void Gate::Close()
{
    std::lock_guard<std::mutex> guard(lock_);
    open_ = false;
}

void Gate::Open()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        open_ = true;
    }
    changed_.notify_all();
}

bool Gate::Pass(std::chrono::milliseconds bound)
{
    std::unique_lock<std::mutex> guard(lock_);
    ++arrivals_;
    changed_.notify_all();
    return changed_.wait_for(guard, bound, [this] { return open_; });
}

bool Gate::WaitArrivals(int count, std::chrono::milliseconds bound)
{
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, bound, [&] { return arrivals_ >= count; });
}

int Gate::Arrivals()
{
    std::lock_guard<std::mutex> guard(lock_);
    return arrivals_;
}

namespace {

class CScriptedScanCfg : public CComObjectRootEx<CComMultiThreadModel>, public IScanMgrCfg {
public:
    BEGIN_COM_MAP(CScriptedScanCfg)
    COM_INTERFACE_ENTRY(IScanMgrCfg)
    END_COM_MAP()

    HRESULT getBasesFolder(BSTR* folder) override
    {
        std::lock_guard<std::mutex> guard(script->lock);
        if (FAILED(script->basesFolderResult)) return script->basesFolderResult;
        *folder = SysAllocStringLen(script->basesFolder.data(), static_cast<UINT>(script->basesFolder.size()));
        return S_OK;
    }
    HRESULT setBasesFolder(BSTR) override { return E_NOTIMPL; }
    HRESULT getTempFolder(BSTR*) override { return E_NOTIMPL; }
    HRESULT setTempFolder(BSTR) override { return E_NOTIMPL; }
    HRESULT getQueueSize(ULONG*) override { return E_NOTIMPL; }
    HRESULT setQueueSize(ULONG) override { return E_NOTIMPL; }
    HRESULT getThreadCount(ULONG*) override { return E_NOTIMPL; }
    HRESULT setThreadCount(ULONG) override { return E_NOTIMPL; }
    HRESULT getScanOptions(ULONG*) override { return E_NOTIMPL; }
    HRESULT setScanOptions(ULONG) override { return E_NOTIMPL; }

    std::shared_ptr<Script> script;
};

class CScriptedCfgMgr : public CComObjectRootEx<CComMultiThreadModel>, public ICfgMgr {
public:
    BEGIN_COM_MAP(CScriptedCfgMgr)
    COM_INTERFACE_ENTRY(ICfgMgr)
    END_COM_MAP()

    HRESULT commitObject(IUnknown*) override { return E_NOTIMPL; }
    HRESULT requestObject(ULONG subsetID, RequestTypeT requestType, IUnknown** object) override
    {
        if (subsetID != PSS_ScannerMgr || requestType != requestRead) return E_INVALIDARG;
        CComObject<CScriptedScanCfg>* subset = nullptr;
        const HRESULT hr = CComObject<CScriptedScanCfg>::CreateInstance(&subset);
        if (FAILED(hr)) return hr;
        subset->script = script;
        return subset->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(object));
    }
    HRESULT loadDefaultsToObject(IUnknown*) override { return E_NOTIMPL; }
    HRESULT restoreDefaults(ULONG) override { return E_NOTIMPL; }

    std::shared_ptr<Script> script;
};

class CScriptedScanner : public CComObjectRootEx<CComMultiThreadModel>, public IScannerMgr {
public:
    BEGIN_COM_MAP(CScriptedScanner)
    COM_INTERFACE_ENTRY(IScannerMgr)
    END_COM_MAP()

    HRESULT registerScannerClient(IScannerMgrEvents*, GUID*) override { return E_NOTIMPL; }
    HRESULT unregisterScannerClient(GUID) override { return E_NOTIMPL; }
    HRESULT scan(GUID, GUID, ULONG, GUID*) override { return E_NOTIMPL; }
    HRESULT scanEx(IObjectStore*, GUID, GUID, ULONG, GUID*) override { return E_NOTIMPL; }
    HRESULT scanExQ(IObjectStore*, IScannerMgrEvents*, GUID, ULONG, GUID*) override { return E_NOTIMPL; }
    HRESULT getBasesInfo(ULONG*, ULONG*, ULONG*, ULONG*) override { return E_NOTIMPL; }
    HRESULT isReady() override { return S_OK; }
    HRESULT setStatus(ScannerStatusT) override { return E_NOTIMPL; }
    HRESULT getStatus(ScannerStatusT*) override { return E_NOTIMPL; }
    HRESULT updateBases() override
    {
        ++script->reloads;
        script->reload.Pass();
        return script->reloadResult.load();
    }
    HRESULT stop() override
    {
        ++script->stops;
        script->stopGate.Pass();
        ++script->stopsEnded;
        return S_OK;
    }
    HRESULT setScanOption() override
    {
        ++script->scanOptionCalls;
        return script->scanOptionResult.load();
    }

    std::shared_ptr<Script> script;
};

class CScriptedObjectStore : public CComObjectRootEx<CComMultiThreadModel>, public IObjectStore {
public:
    BEGIN_COM_MAP(CScriptedObjectStore)
    COM_INTERFACE_ENTRY(IObjectStore)
    END_COM_MAP()

    HRESULT createObject(ULONG, GUID*) override { return E_NOTIMPL; }
    HRESULT deleteObject(GUID) override { return E_NOTIMPL; }
    HRESULT openObject(GUID, AccessTypeT, ULONG*) override { return E_NOTIMPL; }
    HRESULT closeObject(ULONG*) override { return E_NOTIMPL; }
    HRESULT getObjectInfo(GUID, ObjectInfoT*) override { return E_NOTIMPL; }
    HRESULT Init(BSTR) override { return E_NOTIMPL; }
};

template <class T>
HRESULT Make(const std::shared_ptr<Script>& script, REFIID iid, void** result)
{
    CComObject<T>* object = nullptr;
    HRESULT hr = CComObject<T>::CreateInstance(&object);
    if (FAILED(hr)) return hr;
    object->AddRef();
    if constexpr (!std::is_same_v<T, CScriptedObjectStore>) object->script = script;
    hr = object->QueryInterface(iid, result);
    object->Release();
    return hr;
}

// The class object: creation passes the script's gate, then fails as
// scripted or makes a new object.
class CScriptedFactory : public CComObjectRootEx<CComMultiThreadModel>, public IClassFactory {
public:
    BEGIN_COM_MAP(CScriptedFactory)
    COM_INTERFACE_ENTRY(IClassFactory)
    END_COM_MAP()

    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** result) override
    {
        if (!result) return E_POINTER;
        *result = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        creation->gate.Pass();
        const HRESULT scripted = creation->result.load();
        if (FAILED(scripted)) return scripted;
        const HRESULT hr = make(iid, result);
        if (SUCCEEDED(hr)) ++creation->created;
        return hr;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

    CreationScript* creation = nullptr;
    std::function<HRESULT(REFIID, void**)> make;
};

}  // namespace

ScriptedRegistration::ScriptedRegistration(std::shared_ptr<Script> script) : script_(std::move(script)) {}

ScriptedRegistration::~ScriptedRegistration()
{
    for (DWORD cookie : cookies_) CoRevokeClassObject(cookie);
}

HRESULT ScriptedRegistration::Register(bool cfgMgr, bool scannerMgr, bool objectStore)
{
    struct Entry {
        bool wanted;
        const CLSID* clsid;
        CreationScript* creation;
        std::function<HRESULT(REFIID, void**)> make;
    };
    const std::shared_ptr<Script> script = script_;
    const Entry entries[] = {
        {cfgMgr, &CLSID_CfgMgr, &script->cfgMgr,
         [script](REFIID iid, void** out) { return Make<CScriptedCfgMgr>(script, iid, out); }},
        {scannerMgr, &CLSID_ScannerMgr, &script->scannerMgr,
         [script](REFIID iid, void** out) { return Make<CScriptedScanner>(script, iid, out); }},
        {objectStore, &CLSID_ObjectStore, &script->objectStore,
         [script](REFIID iid, void** out) { return Make<CScriptedObjectStore>(script, iid, out); }},
    };
    for (const Entry& entry : entries) {
        if (!entry.wanted) continue;
        CComObject<CScriptedFactory>* factory = nullptr;
        HRESULT hr = CComObject<CScriptedFactory>::CreateInstance(&factory);
        if (FAILED(hr)) return hr;
        CComPtr<IClassFactory> holder(factory);
        factory->creation = entry.creation;
        factory->make = entry.make;
        DWORD cookie = 0;
        hr = CoRegisterClassObject(*entry.clsid, holder, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
        if (FAILED(hr)) return hr;
        cookies_.push_back(cookie);
    }
    return S_OK;
}

HRESULT MakeObjectStore(IObjectStore** store)
{
    return Make<CScriptedObjectStore>(nullptr, IID_IObjectStore, reinterpret_cast<void**>(store));
}

}  // namespace wdogtest
