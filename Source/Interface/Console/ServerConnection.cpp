/*
 * Activates the watchdog on a server, gets the configuration server from it and registers both in
 * the owner's global interface table. connect fills the two cookies, and the getters turn a cookie
 * into an interface valid on the calling thread. Forget undoes connect, both when connecting fails
 * and when the last reference goes.
 */
#include "ServerConnection.h"

#include "ComponentData.h"

namespace ubraconsole {

ServerConnection::ServerConnection(ComponentData* owner) : owner_(owner) {}

ServerConnection::~ServerConnection() { Forget(); }

ULONG ServerConnection::AddRef() { return ++references_; }

// The count starts at 1 for the creator, and the private destructor makes this the way a
// connection ends.
ULONG ServerConnection::Release()
{
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
}

// A connection that goes takes its entries out of the table, which would
// otherwise keep both interfaces (and the service's objects) alive.
void ServerConnection::Forget()
{
    IGlobalInterfaceTable* table = owner_ ? owner_->InterfaceTable() : nullptr;
    if (table && watchdogCookie_) table->RevokeInterfaceFromGlobal(watchdogCookie_);
    if (table && cfgMgrCookie_) table->RevokeInterfaceFromGlobal(cfgMgrCookie_);
    // Zeroed cookies make a second call harmless, as when the destructor runs after a failed
    // connect.
    watchdogCookie_ = cfgMgrCookie_ = 0;
    watchdog_.Release();
    cfgMgr_.Release();
}

HRESULT ServerConnection::connect(const std::u16string& serverName)
{
    serverName_ = serverName;
    // Without a name the computer's own name is kept for display, while the activation below gets
    // a null server name, which means the local machine.
    if (serverName_.empty()) {
        WCHAR name[MAX_COMPUTERNAME_LENGTH + 1] = {};
        DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
        if (GetComputerNameW(name, &size)) serverName_.assign(name, size);
    }
    COSERVERINFO server{};
    server.pwszName = serverName.empty() ? nullptr : const_cast<LPWSTR>(serverName_.c_str());
    MULTI_QI wanted{&IID_IWatchdog, nullptr, S_OK};
    const HRESULT activated =
        CoCreateInstanceEx(CLSID_Watchdog, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
                           &server, 1, &wanted);
    // The call and the single interface asked for report separately, so both results and the
    // pointer are checked; any failure becomes E_FAIL.
    if (FAILED(activated) || FAILED(wanted.hr) || !wanted.pItf) {
        if (wanted.pItf) wanted.pItf->Release();
        return E_FAIL;
    }
    watchdog_.Attach(static_cast<IWatchdog*>(wanted.pItf));
    HRESULT hr = watchdog_->requestCfgMgr(&cfgMgr_);
    if (SUCCEEDED(hr) && !cfgMgr_) hr = E_POINTER;
    IGlobalInterfaceTable* table = owner_ ? owner_->InterfaceTable() : nullptr;
    if (SUCCEEDED(hr) && !table) hr = E_UNEXPECTED;
    if (SUCCEEDED(hr)) hr = table->RegisterInterfaceInGlobal(watchdog_, IID_IWatchdog, &watchdogCookie_);
    if (SUCCEEDED(hr)) hr = table->RegisterInterfaceInGlobal(cfgMgr_, IID_ICfgMgr, &cfgMgrCookie_);
    // Also revokes the watchdog's entry when only the second registration failed.
    if (FAILED(hr)) Forget();
    return hr;
}

// Null before connect has succeeded, after Forget, or when the table cannot supply the interface.
CComPtr<ICfgMgr> ServerConnection::configManager()
{
    CComPtr<ICfgMgr> manager;
    IGlobalInterfaceTable* table = owner_ ? owner_->InterfaceTable() : nullptr;
    if (table && cfgMgrCookie_)
        table->GetInterfaceFromGlobal(cfgMgrCookie_, IID_ICfgMgr, reinterpret_cast<void**>(&manager));
    return manager;
}

CComPtr<IWatchdog> ServerConnection::watchdog()
{
    CComPtr<IWatchdog> found;
    IGlobalInterfaceTable* table = owner_ ? owner_->InterfaceTable() : nullptr;
    if (table && watchdogCookie_)
        table->GetInterfaceFromGlobal(watchdogCookie_, IID_IWatchdog, reinterpret_cast<void**>(&found));
    return found;
}

}  // namespace ubraconsole
