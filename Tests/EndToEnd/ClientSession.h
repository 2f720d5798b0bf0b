// What every scenario of the client does first, each step reported on its
// own line: activate the Watchdog (which starts the service), get the
// configuration server and the scanner manager, wait until the scanner is
// ready, and register the client's own sink.
#pragma once

#include "Interfaces/Scanner.h"
#include "Interfaces/Settings.h"
#include "Interfaces/Vault.h"
#include "Interfaces/Watchdog.h"
#include "Platform/Com/Com.h"
#include "Fakes/FakeScannerSink.h"

namespace endtoend {

class ClientSession {
public:
    ClientSession();
    ~ClientSession();
    ClientSession(const ClientSession&) = delete;
    ClientSession& operator=(const ClientSession&) = delete;

    // Steps "watchdog", "cfgmgr", "scannermgr", "ready", "register"; false
    // at the first that fails.
    bool Connect(int readyTimeoutMs);
    // Step "unregister".
    bool Unregister();

    IWatchdog* Watchdog() const { return watchdog_; }
    ICfgMgr* CfgMgr() const { return cfgMgr_; }
    IScannerMgr* Scanner() const { return scanner_; }
    fakes::FakeScannerSink* Sink() const { return sink_; }
    const GUID& ClientId() const { return clientId_; }

private:
    bool WaitReady(int timeoutMs);

    CComPtr<IWatchdog> watchdog_;
    CComPtr<ICfgMgr> cfgMgr_;
    CComPtr<IScannerMgr> scanner_;
    CComPtr<fakes::FakeScannerSink> sink_;
    GUID clientId_{};
    bool registered_ = false;
};

// A subset object of the configuration server, queried for its interface.
template <class T>
HRESULT RequestSubset(ICfgMgr* cfgMgr, ULONG subset, RequestTypeT type, CComPtr<T>& out)
{
    CComPtr<IUnknown> object;
    HRESULT hr = cfgMgr->requestObject(subset, type, &object);
    if (SUCCEEDED(hr) && !object) hr = E_POINTER;
    if (SUCCEEDED(hr)) hr = object.QueryInterface(&out);
    return hr;
}

}  // namespace endtoend
