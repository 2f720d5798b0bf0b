#include "WebFilterFakes.h"

#include "Common/Codes/ResultCodes.h"

namespace webfake {

HRESULT FakeScanner::registerScannerClient(IScannerMgrEvents* events, GUID* client)
{
    std::lock_guard<std::mutex> guard(lock);
    if (FAILED(registerAnswer)) return registerAnswer;
    sink = events;
    ++registrations;
    return CoCreateGuid(client);
}

HRESULT FakeScanner::unregisterScannerClient(GUID)
{
    std::lock_guard<std::mutex> guard(lock);
    ++unregistrations;
    sink.Release();
    return S_OK;
}

HRESULT FakeScanner::scanEx(IObjectStore*, GUID, GUID object, ULONG option, GUID* task)
{
    std::optional<ScanningResultT> atOnce;
    {
        std::lock_guard<std::mutex> guard(lock);
        scans.push_back({object, option});
        if (FAILED(scanAnswer)) return scanAnswer;
        atOnce = verdictAtOnce;
    }
    CoCreateGuid(task);
    if (atOnce) deliver(object, *atOnce, virusAtOnce);
    return S_OK;
}

HRESULT FakeScanner::deliver(const GUID& object, ScanningResultT result, const char16_t* virus)
{
    CComPtr<IScannerMgrEvents> target;
    {
        std::lock_guard<std::mutex> guard(lock);
        target = sink;
    }
    if (!target) return E_UNEXPECTED;
    CComBSTR name(virus != nullptr ? virus : u"");
    GUID task{};
    return target->scanningCompleted(task, object, result, name);
}

HRESULT FakeWatchdog::requestScannerMgr(IScannerMgr** out)
{
    *out = nullptr;
    if (FAILED(scannerAnswer.load())) return scannerAnswer.load();
    scanner->AddRef();
    *out = scanner;
    return S_OK;
}

HRESULT FakeWatchdog::requestCfgMgr(ICfgMgr** out)
{
    *out = cfg;
    if (cfg) cfg->AddRef();
    return cfg ? S_OK : WDOG_E_NOTREADY;
}

class WatchdogRegistration::Factory : public Unknown<IClassFactory> {
public:
    explicit Factory(FakeWatchdog& watchdog) : watchdog_(watchdog) {}
    HRESULT CreateInstance(IUnknown*, REFIID iid, void** object) override { return watchdog_.QueryInterface(iid, object); }
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    FakeWatchdog& watchdog_;
};

WatchdogRegistration::WatchdogRegistration(FakeWatchdog& watchdog) : factory_(std::make_unique<Factory>(watchdog))
{
    CoRegisterClassObject(CLSID_Watchdog, factory_.get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie_);
}

WatchdogRegistration::~WatchdogRegistration() { CoRevokeClassObject(cookie_); }

}  // namespace webfake
