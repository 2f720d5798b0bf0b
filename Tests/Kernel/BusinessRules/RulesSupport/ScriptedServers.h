// The service as the rules objects meet it, scripted in this process: a
// scanner manager whose scans the test answers itself, handed out by the
// shared fake watchdog (registered as the local server of its class) with
// the real configuration server of this process.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "Fakes/FakeClassFactory.h"
#include "Fakes/FakeObject.h"
#include "Fakes/FakeWatchdog.h"
#include "Interfaces/Scanner.h"
#include "Interfaces/Settings.h"
#include "Interfaces/Watchdog.h"
#include "Platform/Com/Com.h"

namespace rulestest {

struct ScanCall {
    CComPtr<IObjectStore> store;
    GUID clientId{};
    GUID objectId{};
    ULONG option = 0;
    GUID taskId{};
};

class ScriptedScanner final : public fakes::FakeObject<IScannerMgr> {
public:
    HRESULT registerScannerClient(IScannerMgrEvents* events, GUID* clientId) override;
    HRESULT unregisterScannerClient(GUID clientId) override;
    HRESULT scan(GUID, GUID, ULONG, GUID*) override { return E_NOTIMPL; }
    HRESULT scanEx(IObjectStore* store, GUID clientId, GUID objectId, ULONG option, GUID* taskId) override;
    HRESULT scanExQ(IObjectStore*, IScannerMgrEvents*, GUID, ULONG, GUID*) override { return E_NOTIMPL; }
    HRESULT getBasesInfo(ULONG*, ULONG*, ULONG*, ULONG*) override { return E_NOTIMPL; }
    HRESULT isReady() override { return S_OK; }
    HRESULT setStatus(ScannerStatusT) override { return E_NOTIMPL; }
    HRESULT getStatus(ScannerStatusT*) override { return E_NOTIMPL; }
    HRESULT updateBases() override { return E_NOTIMPL; }
    HRESULT stop() override { return E_NOTIMPL; }
    HRESULT setScanOption() override { return E_NOTIMPL; }

    // What scanEx answers from now on (S_OK gives a task).
    void AnswerScans(HRESULT hr);
    std::vector<ScanCall> Scans();
    size_t ScanCount();
    bool WaitScans(size_t count, int timeoutMs);
    // Calls the registered sink with a verdict for scan `index`, as the
    // scanner's thread would; the task id and object id can be replaced.
    HRESULT Verdict(size_t index, ScanningResultT result, const char16_t* virus = nullptr);
    HRESULT VerdictFor(const GUID& task, const GUID& object, ScanningResultT result, const char16_t* virus = nullptr);
    size_t Registered();

private:
    std::mutex lock_;
    std::condition_variable scanned_;
    HRESULT answer_ = S_OK;
    std::vector<ScanCall> scans_;
    std::vector<std::pair<GUID, CComPtr<IScannerMgrEvents>>> clients_;
};

// The real configuration server without the subsets of the rules objects'
// own settings (100 and 101), as a machine that never had them.
class SubsetlessCfgMgr final : public fakes::FakeObject<ICfgMgr> {
public:
    explicit SubsetlessCfgMgr(ICfgMgr* real) : real_(real) {}
    HRESULT commitObject(IUnknown* object) override { return real_->commitObject(object); }
    HRESULT requestObject(ULONG subsetID, RequestTypeT requestType, IUnknown** object) override;
    HRESULT loadDefaultsToObject(IUnknown* object) override { return real_->loadDefaultsToObject(object); }
    HRESULT restoreDefaults(ULONG subsetID) override { return real_->restoreDefaults(subsetID); }

private:
    CComPtr<ICfgMgr> real_;
};

}  // namespace rulestest
