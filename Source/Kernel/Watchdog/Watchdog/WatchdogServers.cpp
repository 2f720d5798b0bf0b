/*
 * Keeps the watchdog's COM pointers behind one lock and settles the race between the thread that
 * creates the servers and the one that tears them down. Stores and LockSelf test taken_ in the
 * same locked section in which they write, and TakeAll sets it under that lock. A pointer
 * therefore either arrives in time to be handed over or is turned away, and the flag is never
 * reset.
 */
#include "Kernel/Watchdog/Watchdog/WatchdogServers.h"

#include <utility>

#include "Common/CritSectionLock.h"

template <class T>
CComPtr<T> CWatchdogServers::Copy(const CComPtr<T>& field)
{
    CCritSectionLock guard(lock_);
    return field;
}

template <class T>
bool CWatchdogServers::Store(CComPtr<T>& field, T* value)
{
    CCritSectionLock guard(lock_);
    if (taken_) return false;
    field = value;
    return true;
}

CComPtr<IObjectStore> CWatchdogServers::ObjectStore() { return Copy(objectStore_); }
CComPtr<IScannerMgr> CWatchdogServers::ScannerMgr() { return Copy(scannerMgr_); }
CComPtr<ICfgMgr> CWatchdogServers::CfgMgr() { return Copy(cfgMgr_); }
CComPtr<IWatchdog> CWatchdogServers::Self() { return Copy(self_); }

bool CWatchdogServers::StoreCfgMgr(ICfgMgr* cfgMgr) { return Store(cfgMgr_, cfgMgr); }
bool CWatchdogServers::StoreScannerMgr(IScannerMgr* scannerMgr) { return Store(scannerMgr_, scannerMgr); }
bool CWatchdogServers::StoreObjectStore(IObjectStore* objectStore) { return Store(objectStore_, objectStore); }

bool CWatchdogServers::ReplaceObjectStore(IObjectStore* objectStore, CComPtr<IObjectStore>& old)
{
    // Built before the guard and so destroyed after it: a refused replacement drops its reference
    // once the lock is free.
    CComPtr<IObjectStore> replacement(objectStore);
    CCritSectionLock guard(lock_);
    if (taken_) return false;
    old = std::move(objectStore_);
    objectStore_ = std::move(replacement);
    return true;
}

HRESULT CWatchdogServers::LockSelf(IWatchdog* self)
{
    CCritSectionLock guard(lock_);
    if (taken_) return WDOG_E_NOTREADY;
    const HRESULT hr = CoLockObjectExternal(self, TRUE, TRUE);
    // Stays null when the lock fails, so TakeAll then hands over no self to disconnect.
    if (SUCCEEDED(hr)) self_ = self;
    return hr;
}

CWatchdogServers::Taken CWatchdogServers::TakeAll()
{
    CCritSectionLock guard(lock_);
    taken_ = true;
    Taken taken;
    taken.objectStore = std::move(objectStore_);
    taken.scannerMgr = std::move(scannerMgr_);
    taken.cfgMgr = std::move(cfgMgr_);
    taken.self = self_;
    return taken;
}

CComPtr<IWatchdog> CWatchdogServers::TakeSelf()
{
    CCritSectionLock guard(lock_);
    // The move empties the field; a second call returns null.
    return std::move(self_);
}
