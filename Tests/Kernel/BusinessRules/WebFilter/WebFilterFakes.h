// The service as a web scan context meets it, scripted: a scanner manager
// that records registrations and scans and can answer a verdict at once,
// handed out with the real configuration server by the shared fake watchdog
// (registered as the class object of this process, so that activating the
// watchdog finds it).
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

#include "Fakes/FakeObject.h"
#include "Interfaces/Scanner.h"
#include "Interfaces/Settings.h"
#include "Interfaces/Watchdog.h"
#include "Platform/Windows.h"

namespace webfake {

class FakeScanner final : public fakes::FakeObject<IScannerMgr> {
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

}  // namespace webfake
