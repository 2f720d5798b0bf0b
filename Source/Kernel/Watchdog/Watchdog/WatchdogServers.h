// The servers that the watchdog holds: the object store, the scanner manager,
// the configuration server and its own locked IWatchdog. One lock guards all
// of them; a reader copies a pointer with its reference under the lock and
// calls it outside, so that a replacement or the teardown never releases an
// object that another thread is still calling. Once the servers have been
// taken away for the teardown they stay empty: a late store is refused.
#pragma once

#include "Common/CritSection.h"
#include "Common/Codes/ResultCodes.h"
#include "Interfaces/Watchdog.h"
#include "Platform/Windows.h"

class CWatchdogServers {
public:
    CWatchdogServers() = default;
    CWatchdogServers(const CWatchdogServers&) = delete;
    CWatchdogServers& operator=(const CWatchdogServers&) = delete;

    CComPtr<IObjectStore> ObjectStore();
    CComPtr<IScannerMgr> ScannerMgr();
    CComPtr<ICfgMgr> CfgMgr();
    CComPtr<IWatchdog> Self();

    // Each store is refused (false) once the servers have been taken away.
    bool StoreCfgMgr(ICfgMgr* cfgMgr);
    bool StoreScannerMgr(IScannerMgr* scannerMgr);
    bool StoreObjectStore(IObjectStore* objectStore);
    // Replaces the held store (null empties it). The old one is handed back,
    // so that its last release happens outside the lock.
    bool ReplaceObjectStore(IObjectStore* objectStore, CComPtr<IObjectStore>& old);
    // Holds `self` and locks it against release by its clients; the lock is
    // taken under the guard, so that the teardown either sees it or it is
    // never taken. WDOG_E_NOTREADY once the servers were taken away, else the
    // external lock's result.
    HRESULT LockSelf(IWatchdog* self);

    struct Taken {
        CComPtr<IObjectStore> objectStore;
        CComPtr<IScannerMgr> scannerMgr;
        CComPtr<ICfgMgr> cfgMgr;
        CComPtr<IWatchdog> self;  // a copy: the watchdog keeps its own until it ends
    };
    // Empties the three servers for good and hands them over.
    Taken TakeAll();
    // The own interface, handed over at the end of the watchdog's life.
    CComPtr<IWatchdog> TakeSelf();

private:
    template <class T>
    CComPtr<T> Copy(const CComPtr<T>& field);
    template <class T>
    bool Store(CComPtr<T>& field, T* value);

    CCritSection lock_;
    bool taken_ = false;
    CComPtr<IObjectStore> objectStore_;
    CComPtr<IScannerMgr> scannerMgr_;
    CComPtr<ICfgMgr> cfgMgr_;
    CComPtr<IWatchdog> self_;
};
