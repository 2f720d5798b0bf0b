// The in-process server vaultserver: the module, its one class, its exports
// and the purge step for the service.
#include "Outside/Vault/ObjectStore.h"
#include "Outside/Vault/StorePurge.h"

CComModule _Module;

BEGIN_OBJECT_MAP(ObjectMap)
OBJECT_ENTRY(CLSID_ObjectStore, CObjectStore)
END_OBJECT_MAP()

UBRA_COM_DLL_SERVER(_Module, ObjectMap, &TypeLib_VaultServerLib)

extern "C" __attribute__((visibility("default"))) HRESULT PurgeStoreFolder(LPCWSTR folder, ULONG* removed)
{
    if (removed) *removed = 0;
    if (!folder) return E_POINTER;
    vault::StoreFolder store;
    const HRESULT hr = store.Open(folder);
    return FAILED(hr) ? hr : store.Purge(removed);
}

extern "C" __attribute__((visibility("default"))) HRESULT PurgeStore(ULONG* removed)
{
    if (removed) *removed = 0;
    std::u16string folder;
    const HRESULT hr = vault::ConfiguredStoreFolder(folder);
    return FAILED(hr) ? hr : PurgeStoreFolder(folder.c_str(), removed);
}

// The exports match the types the service uses to call them.
static_assert(std::is_same_v<decltype(&PurgeStore), PurgeStoreFunction>);
static_assert(std::is_same_v<decltype(&PurgeStoreFolder), PurgeStoreFolderFunction>);
