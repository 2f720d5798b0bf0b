/*
 * Serves scripted objects in place of the watchdog's servers. Register puts one factory per wanted
 * class under the real CLSID, so a CoCreateInstance in this process lands in
 * CScriptedFactory::CreateInstance, which waits at the class's gate, reads the scripted result and
 * then calls the stored make function. A test steers and observes this through the shared Script,
 * whose gates, results and counters are used from both sides while calls are in progress.
 */
#include "ScriptedServers.h"

#include <vector>

namespace wdogtest {

namespace {

// Scanners made through one registration share one Script, so its counters add up over the
// instances.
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
        // Counted before the gate, so a test can see that a call has arrived while it is still
        // held. The result is read after the gate and may be set in the meantime.
        ++script->reloads;
        script->reload.Pass();
        return script->reloadResult.load();
    }
    HRESULT stop() override
    {
        // While a single stop is held, stops is 1 and stopsEnded is 0.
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

HRESULT MakeScanner(const std::shared_ptr<Script>& script, REFIID iid, void** result)
{
    CComObject<CScriptedScanner>* object = nullptr;
    HRESULT hr = CComObject<CScriptedScanner>::CreateInstance(&object);
    if (FAILED(hr)) return hr;
    // A new CComObject has a count of zero. With this reference a successful QueryInterface goes
    // 1, 2, 1 and leaves the caller's; a failed one drops to zero and frees the object.
    object->AddRef();
    // Must be set before the object is handed out: the methods use script without a null check.
    object->script = script;
    hr = object->QueryInterface(iid, result);
    object->Release();
    return hr;
}

// One of the shared fakes, asked for `iid`.
template <class Fake, class... Args>
HRESULT MakeFake(REFIID iid, void** result, Args&&... args)
{
    return fakes::Make<Fake>(std::forward<Args>(args)...)->QueryInterface(iid, result);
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
        // Read after the gate, so a failure stored while the creation is held still takes effect.
        // Success codes such as S_FALSE go on to make the object.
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
    // Runs before script_ is released, so the factories' raw creation pointers stay valid until
    // their classes are revoked.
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
         [script](REFIID iid, void** out) { return MakeFake<fakes::FakeCfgMgr>(iid, out, script->cfg); }},
        {scannerMgr, &CLSID_ScannerMgr, &script->scannerMgr,
         [script](REFIID iid, void** out) { return MakeScanner(script, iid, out); }},
        {objectStore, &CLSID_ObjectStore, &script->objectStore,
         [](REFIID iid, void** out) { return MakeFake<fakes::FakeObjectStore>(iid, out); }},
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
        // Classes registered earlier in the loop stay registered; their cookies are already stored
        // for the destructor.
        if (FAILED(hr)) return hr;
        cookies_.push_back(cookie);
    }
    return S_OK;
}

// Bypasses the factory, so neither the objectStore gate nor its created count is touched.
HRESULT MakeObjectStore(IObjectStore** store)
{
    return MakeFake<fakes::FakeObjectStore>(IID_IObjectStore, reinterpret_cast<void**>(store));
}

}  // namespace wdogtest
