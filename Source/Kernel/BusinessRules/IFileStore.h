// The abstract file store in which the HTTP stream parser keeps bodies and raw
// streams. Not a COM interface; the slot order is fixed.
#pragma once

#include "Platform/Base/Types.h"

struct FileInfoT {
    GUID objectID;
    ULONGLONG length;
};

class IFileStore {
public:
    virtual ~IFileStore() = default;
    virtual HRESULT createFile(GUID* objectID) = 0;
    // The parser opens with mode 3 (exclusive).
    virtual HRESULT openFile(GUID objectID, LONG mode, GUID* fileHandle) = 0;
    virtual HRESULT closeFile(GUID fileHandle) = 0;
    virtual HRESULT deleteFile(GUID* objectID) = 0;
    virtual HRESULT readFile(GUID fileHandle, ULONGLONG offset, BYTE* buffer, ULONG* size) = 0;
    virtual HRESULT writeFile(GUID fileHandle, ULONGLONG offset, const BYTE* buffer, ULONG size) = 0;
    virtual HRESULT appendFile(GUID fileHandle, const BYTE* buffer, ULONG size) = 0;
    virtual HRESULT seqReadFile(GUID fileHandle, BYTE* buffer, ULONG* size) = 0;
    virtual HRESULT getFileInfo(GUID objectID, FileInfoT* info) = 0;
};
