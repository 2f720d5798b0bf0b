// The HTTP stream parser's file store over the object store: a file is an
// object-store object, an open file an access handle of the store behind a
// file handle of our own. Every failure writes a debugger line naming the
// operation and returns the failing code. No lock: the rules object calls it
// under its own.
#pragma once

#include <cstring>
#include <map>

#include "Interfaces/Vault.h"
#include "Kernel/BusinessRules/IFileStore.h"
#include "Platform/Windows.h"

class CFileStoreAdaptor : public IFileStore {
public:
    explicit CFileStoreAdaptor(IObjectStore* store);
    ~CFileStoreAdaptor() override;
    CFileStoreAdaptor(const CFileStoreAdaptor&) = delete;
    CFileStoreAdaptor& operator=(const CFileStoreAdaptor&) = delete;

    HRESULT createFile(GUID* objectID) override;
    // Modes 1, 2 and 3 open exclusively, any other shared.
    HRESULT openFile(GUID objectID, LONG mode, GUID* fileHandle) override;
    HRESULT closeFile(GUID fileHandle) override;
    HRESULT deleteFile(GUID* objectID) override;
    // The stream operations answer E_NOINTERFACE when the store has no
    // stream interface, E_FAIL for a handle that is not open.
    HRESULT readFile(GUID fileHandle, ULONGLONG offset, BYTE* buffer, ULONG* size) override;
    HRESULT writeFile(GUID fileHandle, ULONGLONG offset, const BYTE* buffer, ULONG size) override;
    HRESULT appendFile(GUID fileHandle, const BYTE* buffer, ULONG size) override;
    HRESULT seqReadFile(GUID fileHandle, BYTE* buffer, ULONG* size) override;
    HRESULT getFileInfo(GUID objectID, FileInfoT* info) override;

private:
    struct HandleLess {
        bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
    };

    // The store's access handle behind an open file, and the stream to use
    // it with; the failing code otherwise (with its debugger line).
    HRESULT streamFor(LPCWSTR operation, int line, const GUID& fileHandle, ULONG* accessHandle);
    HRESULT seek(LPCWSTR operation, ULONG accessHandle, LONGLONG offset, DWORD origin);
    HRESULT writeAll(LPCWSTR operation, ULONG accessHandle, const BYTE* buffer, ULONG size);
    static HRESULT Failed(LPCWSTR operation, int line, HRESULT code);

    CComPtr<IObjectStore> m_store;
    CComPtr<IStream4Store> m_stream;
    std::map<GUID, ULONG, HandleLess> m_handles;
};
