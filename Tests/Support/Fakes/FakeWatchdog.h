// The service's watchdog as a client meets it: it hands out the servers the
// test gives it (a configuration server, a scanner manager, an object store)
// and answers E_NOTIMPL for what it was not given; a scanner request can be
// made to fail.
#pragma once

#include <atomic>

#include "FakeObject.h"
#include "Interfaces/Watchdog.h"

namespace fakes {

class FakeWatchdog final : public FakeObject<IWatchdog> {
public:
    explicit FakeWatchdog(ICfgMgr* cfgMgr = nullptr, IScannerMgr* scanner = nullptr, IObjectStore* store = nullptr)
        : cfgMgr_(cfgMgr), scanner_(scanner), store_(store)
    {
    }

    // What requestScannerMgr answers (S_OK hands out the scanner).
    std::atomic<HRESULT> scannerAnswer{S_OK};

    HRESULT requestCfgMgr(ICfgMgr** out) override { return Hand(cfgMgr_, out); }
    HRESULT requestScannerMgr(IScannerMgr** out) override
    {
        if (!out) return E_POINTER;
        *out = nullptr;
        const HRESULT hr = scannerAnswer.load();
        return FAILED(hr) ? hr : Hand(scanner_, out);
    }
    HRESULT requestObjectStore(IObjectStore** out) override { return Hand(store_, out); }
    HRESULT setObjectStore(IObjectStore*) override { return E_NOTIMPL; }
    HRESULT registerRulvane() override { return E_NOTIMPL; }
    HRESULT unregisterRulvane() override { return E_NOTIMPL; }
    HRESULT updateZtbBases(BSTR) override { return E_NOTIMPL; }
    HRESULT updateBases() override { return E_NOTIMPL; }
    HRESULT stop() override { return E_NOTIMPL; }
    HRESULT requestUpdaterFacade(IUnknown**) override { return E_NOTIMPL; }
    HRESULT setScanOption() override { return E_NOTIMPL; }

private:
    ~FakeWatchdog() override = default;
    template <class I>
    static HRESULT Hand(const CComPtr<I>& server, I** out)
    {
        if (!out) return E_POINTER;
        *out = nullptr;
        return server ? server.CopyTo(out) : E_NOTIMPL;
    }

    CComPtr<ICfgMgr> cfgMgr_;
    CComPtr<IScannerMgr> scanner_;
    CComPtr<IObjectStore> store_;
};

}  // namespace fakes
