// The service as a web scan context meets it, scripted: a watchdog class
// object registered in this process (so that activating the watchdog finds
// it), handing out a scanner manager that records registrations and scans
// and can answer a verdict at once, and the real configuration server.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

#include "Interfaces/Scanner.h"
#include "Interfaces/Settings.h"
#include "Interfaces/Watchdog.h"
#include "Platform/Windows.h"

namespace webfake {

// IUnknown for a fake of one interface.
template <class I>
class Unknown : public I {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (iid != IID_IUnknown && iid != UUIDOF(I)) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = static_cast<I*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    // Owned by the test: never deleted through its count.
    ULONG Release() override { return --refs_; }

private:
    std::atomic<ULONG> refs_{1};
};

class FakeScanner : public Unknown<IScannerMgr> {
public:
    HRESULT registerScannerClient(IScannerMgrEvents* sink, GUID* client) override;
    HRESULT unregisterScannerClient(GUID client) override;
    HRESULT scan(GUID, GUID, ULONG, GUID*) override { return E_NOTIMPL; }
    HRESULT scanEx(IObjectStore* store, GUID client, GUID object, ULONG option, GUID* task) override;
    HRESULT scanExQ(IObjectStore*, IScannerMgrEvents*, GUID, ULONG, GUID*) override { return E_NOTIMPL; }
    HRESULT getBasesInfo(ULONG*, ULONG*, ULONG*, ULONG*) override { return E_NOTIMPL; }
    HRESULT isReady() override { return S_OK; }
    HRESULT setStatus(ScannerStatusT) override { return E_NOTIMPL; }
    HRESULT getStatus(ScannerStatusT*) override { return E_NOTIMPL; }
    HRESULT updateBases() override { return E_NOTIMPL; }
    HRESULT stop() override { return E_NOTIMPL; }
    HRESULT setScanOption() override { return E_NOTIMPL; }

    // Delivers a verdict to the registered sink, as the scanner's thread would.
    HRESULT deliver(const GUID& object, ScanningResultT result, const char16_t* virus = nullptr);

    std::mutex lock;
    HRESULT registerAnswer = S_OK;
    HRESULT scanAnswer = S_OK;
    // A verdict given from within scanEx (before it returns).
    std::optional<ScanningResultT> verdictAtOnce;
    const char16_t* virusAtOnce = u"Test.Virus";
    CComPtr<IScannerMgrEvents> sink;
    int registrations = 0;
    int unregistrations = 0;
    struct Scan {
        GUID object;
        ULONG option;
    };
    std::vector<Scan> scans;
};

class FakeWatchdog : public Unknown<IWatchdog> {
public:
    HRESULT requestObjectStore(IObjectStore**) override { return E_NOTIMPL; }
    HRESULT setObjectStore(IObjectStore*) override { return E_NOTIMPL; }
    HRESULT requestScannerMgr(IScannerMgr** scanner) override;
    HRESULT requestCfgMgr(ICfgMgr** cfg) override;
    HRESULT registerRulvane() override { return E_NOTIMPL; }
    HRESULT unregisterRulvane() override { return E_NOTIMPL; }
    HRESULT updateZtbBases(BSTR) override { return E_NOTIMPL; }
    HRESULT updateBases() override { return E_NOTIMPL; }
    HRESULT stop() override { return E_NOTIMPL; }
    HRESULT requestUpdaterFacade(IUnknown**) override { return E_NOTIMPL; }
    HRESULT setScanOption() override { return E_NOTIMPL; }

    std::atomic<HRESULT> scannerAnswer{S_OK};  // WDOG_E_NOTREADY: the service is starting
    FakeScanner* scanner = nullptr;
    ICfgMgr* cfg = nullptr;
};

// Registers the watchdog's class object for this process while it lives.
class WatchdogRegistration {
public:
    explicit WatchdogRegistration(FakeWatchdog& watchdog);
    ~WatchdogRegistration();

private:
    class Factory;
    DWORD cookie_ = 0;
    std::unique_ptr<Factory> factory_;
};

}  // namespace webfake
