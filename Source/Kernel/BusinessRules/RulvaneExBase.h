// The servers of an HTTP rules object: the scan history, the watchdog, the
// object's own object store, the configuration client of the connection, the
// scanner manager with the client id it gave, the file store that both
// parsers write to, and the filter's event sink. The object's lock (its
// critical section, re-entrant) guards all of them.
#pragma once

#include <memory>

#include "Configuration/Configuration/ConfigHttp.h"
#include "Interfaces/History.h"
#include "Interfaces/Rules.h"
#include "Interfaces/Scanner.h"
#include "Interfaces/Vault.h"
#include "Interfaces/Watchdog.h"
#include "Kernel/BusinessRules/FileStoreAdaptor/CFileStoreAdaptor.h"
#include "Kernel/BusinessRules/ServerText.h"
#include "Kernel/BusinessRules/ObjectGuard.h"
#include "Platform/Com/Com.h"

class RulvaneExBase : public CComObjectRootEx<CComMultiThreadModel> {
public:
    // Tells the sink of `newState`. The sink is called after this call left
    // the lock; a caller that holds the lock itself still holds it then.
    void Notify(ULONG newState);

protected:
    using Guard = ObjectGuard;

    // Steps of the base initialisation, each traced where it fails: E_FAIL
    // when a server cannot be had. `events` is the object's scanner sink.
    HRESULT InitBase(IRulvaneEventsEx* sink, IScannerMgrEvents* events, BSTR client, BSTR server);
    // Unregisters from the scanner and releases every server and the sink.
    void ReleaseServers();

    CComPtr<IChronex> m_history;
    CComPtr<IWatchdog> m_watchdog;
    CComPtr<IObjectStore> m_objectStore;
    ConfigHttp m_config;
    CComPtr<IScannerMgr> m_scanner;
    GUID m_clientId{};
    std::unique_ptr<CFileStoreAdaptor> m_fileStore;
    CComPtr<IRulvaneEventsEx> m_sink;
    rules::ServerText m_server;
};
