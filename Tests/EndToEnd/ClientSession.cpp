#include "ClientSession.h"

#include "Common/Codes/ResultCodes.h"
#include "ProgramReport.h"
#include "WaitUntil.h"

namespace endtoend {

ClientSession::ClientSession() : sink_(fakes::Make<fakes::FakeScannerSink>()) {}

ClientSession::~ClientSession()
{
    // A client that ends without unregistering leaves the scanner a sink to
    // a process that is gone; the scenarios unregister themselves when they
    // can, this is only for the early ways out.
    if (registered_ && scanner_) scanner_->unregisterScannerClient(clientId_);
}

bool ClientSession::Connect(int readyTimeoutMs)
{
    {
        // Nothing runs yet: the activation starts the service and waits for it.
        CallTimer timer;
        const HRESULT hr = CoCreateInstance(CLSID_Watchdog, nullptr, CLSCTX_LOCAL_SERVER, IID_IWatchdog,
                                            reinterpret_cast<void**>(&watchdog_));
        ProgramReport("watchdog").Hr(hr).Number("pid", GetCurrentProcessId()).Took(timer).Print();
        if (FAILED(hr) || !watchdog_) return false;
    }
    {
        CallTimer timer;
        const HRESULT hr = watchdog_->requestCfgMgr(&cfgMgr_);
        ProgramReport("cfgmgr").Hr(hr).Took(timer).Print();
        if (FAILED(hr) || !cfgMgr_) return false;
    }
    {
        CallTimer timer;
        const HRESULT hr = watchdog_->requestScannerMgr(&scanner_);
        ProgramReport("scannermgr").Hr(hr).Took(timer).Print();
        if (FAILED(hr) || !scanner_) return false;
    }
    if (!WaitReady(readyTimeoutMs)) return false;
    const HRESULT hr = scanner_->registerScannerClient(sink_, &clientId_);
    registered_ = SUCCEEDED(hr);
    ProgramReport("register").Hr(hr).Id("client", clientId_).Print();
    return registered_;
}

bool ClientSession::WaitReady(int timeoutMs)
{
    // The scanner manager has no event to wait on from outside: its own
    // start-up (settings, engine, databases) ends after the watchdog's, and
    // until then isReady answers not ready. Asked again within the bound.
    CallTimer timer;
    HRESULT hr = SCAN_E_NOTREADY;
    testsupport::WaitUntil([&] { return (hr = scanner_->isReady()) != SCAN_E_NOTREADY; },
                           std::chrono::milliseconds(timeoutMs));
    ProgramReport("ready").Hr(hr).Took(timer).Print();
    return hr == S_OK;
}

bool ClientSession::Unregister()
{
    const HRESULT hr = scanner_->unregisterScannerClient(clientId_);
    if (SUCCEEDED(hr)) registered_ = false;
    ProgramReport("unregister").Hr(hr).Print();
    return SUCCEEDED(hr);
}

}  // namespace endtoend
