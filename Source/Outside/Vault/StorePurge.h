// The purge step that vaultserver exports for the service: at start-up, the
// objects left in the store folder by an earlier run (users' downloads) are
// removed. The service finds the export at run time (it links no other
// deliverable):
//   HMODULE vault = LoadLibraryW(path of vaultserver);
//   auto purge = reinterpret_cast<PurgeStoreFunction>(GetProcAddress(vault, kPurgeStoreExport));
//   ULONG removed = 0; purge(&removed);
// Only files named like the store's objects ("{GUID}") are removed, and an
// object that some handle, in any process, holds open is left alone.
#pragma once

#include "Platform/Base/Types.h"

// The store folder of configuration subset 103.
using PurgeStoreFunction = HRESULT (*)(ULONG* removed);
inline constexpr const char kPurgeStoreExport[] = "PurgeStore";
// A given folder (a native path).
using PurgeStoreFolderFunction = HRESULT (*)(LPCWSTR folder, ULONG* removed);
inline constexpr const char kPurgeStoreFolderExport[] = "PurgeStoreFolder";
