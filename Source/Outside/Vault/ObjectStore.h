// The object store's class: objects are files in the store folder, reached
// through access handles. Each handle is its own open of the file with its own
// position (0 when opened); an exclusive handle shuts out every other open of
// the object in every process, and a conflicting open fails at once with
// HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION). Writes reach the file at once,
// so getObjectInfo gives the current length while handles are open.
// deleteObject removes the object's name at once, also while handles are
// open: those keep reading and writing the unnamed data until they are
// closed, and every later open or getObjectInfo finds no object.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "Interfaces/Vault.h"
#include "Outside/Vault/StoreFolder.h"
#include "Platform/Com/Com.h"

class CObjectStore : public CComObjectRootEx<CComMultiThreadModel>,
                     public CComCoClass<CObjectStore, &CLSID_ObjectStore>,
                     public IObjectStore,
                     public IStream4Store,
                     public ISequentialStream4Store {
public:
    DECLARE_REGISTRY_RESOURCEID(101)
    DECLARE_NOT_AGGREGATABLE(CObjectStore)
    BEGIN_COM_MAP(CObjectStore)
    COM_INTERFACE_ENTRY(IObjectStore)
    COM_INTERFACE_ENTRY(IStream4Store)
    COM_INTERFACE_ENTRY(ISequentialStream4Store)
    END_COM_MAP()

    // The store folder is read from configuration subset 103 now.
    HRESULT FinalConstruct();
    void FinalRelease();

    // IObjectStore
    HRESULT createObject(ULONG type, GUID* pid) override;
    HRESULT deleteObject(GUID id) override;
    HRESULT openObject(GUID id, AccessTypeT accessType, ULONG* pAccessHandle) override;
    HRESULT closeObject(ULONG* pAccessHandle) override;
    HRESULT getObjectInfo(GUID id, ObjectInfoT* pInfo) override;
    HRESULT Init(BSTR storeDir) override;

    // IStream4Store (Read and Write serve ISequentialStream4Store too)
    HRESULT Read(ULONG accessHandle, BYTE* pv, ULONG cb, ULONG* pcbRead) override;
    HRESULT Write(ULONG accessHandle, const BYTE* pv, ULONG cb, ULONG* pcbWritten) override;
    HRESULT Seek(ULONG accessHandle, LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override;
    HRESULT SetSize(ULONG, ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT CopyTo(ULONG, IStream4Store*, ULONG, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override
    {
        return E_NOTIMPL;
    }
    HRESULT Commit(ULONG, DWORD) override { return E_NOTIMPL; }
    HRESULT Revert(ULONG) override { return E_NOTIMPL; }
    HRESULT LockRegion(ULONG, ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(ULONG, ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT Stat(ULONG, StoreStatT*, DWORD) override { return E_NOTIMPL; }
    HRESULT Clone(ULONG, IStream4Store**) override { return E_NOTIMPL; }

private:
    // One access handle: its own open of the object's file.
    struct OpenObject {
        HANDLE file = nullptr;
        std::mutex io;  // one call at a time moves and uses the position
        ~OpenObject();
    };
    std::shared_ptr<OpenObject> Find(ULONG handle);
    std::string FileOf(const GUID& id);

    std::mutex lock_;  // guards the folder and the handle table
    vault::StoreFolder folder_;
    std::map<ULONG, std::shared_ptr<OpenObject>> handles_;
    ULONG nextHandle_ = 1;
};
