// The object store of a rules object. Every store of this process keeps its
// objects in one folder of the process's own below the configured store
// folder ("rules-<pid>"), which the scanner admits like the folder itself.
// What a process of the rules left there when it crashed is purged when the
// first rules object of a later process is made: its own folder, and the
// folders of processes that no longer run, never those of processes that do,
// whose bodies may lie closed in the scan queue.
#pragma once

#include <string>

#include "Interfaces/Settings.h"
#include "Interfaces/Vault.h"
#include "Platform/Com/Com.h"

namespace rules {

// Creates the store (any context). The store's folder and the purge are
// best efforts: when the configuration cannot name the folder, the store
// keeps the one it read itself and nothing is purged (a warning says so).
HRESULT CreateRulesStore(ICfgMgr* cfgMgr, CComPtr<IObjectStore>& store);

// The folder of a process below `storeFolder` (a native path).
std::u16string ProcessStoreFolder(const std::u16string& storeFolder, unsigned long pid);

// Purges the leftovers below `storeFolder` with the store module's purge,
// found beside `store`; the folders of live processes other than this one are
// left alone. Answers the number of objects removed.
ULONG PurgeLeftovers(IObjectStore* store, const std::u16string& storeFolder);

}  // namespace rules
