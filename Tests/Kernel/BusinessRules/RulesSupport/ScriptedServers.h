// The service as the rules objects meet it, scripted in this process: a
// watchdog registered as the local server of its class, which hands out the
// real configuration server (in this process) and a scripted scanner
// manager, whose scans the test answers itself.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "Interfaces/Scanner.h"
#include "Interfaces/Settings.h"
#include "Interfaces/Watchdog.h"
#include "Platform/Com/Com.h"

namespace rulestest {

// A COM object of the tests with plain reference counting.
template <class... Interfaces>
class TestObject : public Interfaces... {
public:
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override
    {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    ULONG References() const { return refs_; }

protected:
    virtual ~TestObject() = default;
    std::atomic<ULONG> refs_{1};
};

struct ScanCall {
    CComPtr<IObjectStore> store;
    GUID clientId{};
    GUID objectId{};
    ULONG option = 0;
    GUID taskId{};
};

class ScriptedScanner final : public TestObject<IScannerMgr> {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override;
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

class ScriptedWatchdog final : public TestObject<IWatchdog> {
public:
    ScriptedWatchdog(ICfgMgr* cfgMgr, IScannerMgr* scanner) : cfgMgr_(cfgMgr), scanner_(scanner) {}
    HRESULT QueryInterface(REFIID iid, void** object) override;
    HRESULT requestObjectStore(IObjectStore**) override { return E_NOTIMPL; }
    HRESULT setObjectStore(IObjectStore*) override { return E_NOTIMPL; }
    HRESULT requestScannerMgr(IScannerMgr** scanner) override;
    HRESULT requestCfgMgr(ICfgMgr** cfgMgr) override;
    HRESULT registerRulvane() override { return E_NOTIMPL; }
    HRESULT unregisterRulvane() override { return E_NOTIMPL; }
    HRESULT updateZtbBases(BSTR) override { return E_NOTIMPL; }
    HRESULT updateBases() override { return E_NOTIMPL; }
    HRESULT stop() override { return E_NOTIMPL; }
    HRESULT requestUpdaterFacade(IUnknown**) override { return E_NOTIMPL; }
    HRESULT setScanOption() override { return E_NOTIMPL; }

    // What requestScannerMgr answers (S_OK hands out the scanner).
    std::atomic<HRESULT> scannerAnswer{S_OK};

private:
    CComPtr<ICfgMgr> cfgMgr_;
    CComPtr<IScannerMgr> scanner_;
};

// The real configuration server without the subsets of the rules objects'
// own settings (100 and 101), as a machine that never had them.
class SubsetlessCfgMgr final : public TestObject<ICfgMgr> {
public:
    explicit SubsetlessCfgMgr(ICfgMgr* real) : real_(real) {}
    HRESULT QueryInterface(REFIID iid, void** object) override;
    HRESULT commitObject(IUnknown* object) override { return real_->commitObject(object); }
    HRESULT requestObject(ULONG subsetID, RequestTypeT requestType, IUnknown** object) override;
    HRESULT loadDefaultsToObject(IUnknown* object) override { return real_->loadDefaultsToObject(object); }
    HRESULT restoreDefaults(ULONG subsetID) override { return real_->restoreDefaults(subsetID); }

private:
    CComPtr<ICfgMgr> real_;
};

// Serves one object as the class object of CLSID_Watchdog for local-server
// activation in this process, while it lives.
class WatchdogRegistration {
public:
    explicit WatchdogRegistration(IWatchdog* watchdog);
    ~WatchdogRegistration();
    WatchdogRegistration(const WatchdogRegistration&) = delete;
    WatchdogRegistration& operator=(const WatchdogRegistration&) = delete;
    HRESULT Result() const { return result_; }

private:
    DWORD cookie_ = 0;
    HRESULT result_ = E_FAIL;
};

}  // namespace rulestest
