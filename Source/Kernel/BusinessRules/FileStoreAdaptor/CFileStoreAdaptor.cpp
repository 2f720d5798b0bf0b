/*
 * Maps the file operations onto an object store and its stream interface. Opening a file takes an
 * access handle from the store and files it in m_handles under a fresh GUID; closing removes that
 * entry. Reads and writes turn the GUID back into the access handle through streamFor, then seek
 * where the operation needs a position, then move the bytes through m_stream. Creating, deleting
 * and querying go straight to m_store by object ID and leave m_handles alone.
 */
#include "Kernel/BusinessRules/FileStoreAdaptor/CFileStoreAdaptor.h"

#include "Common/FailureDebugLine.h"

namespace {

constexpr ULONG kObjectTypeHttp = 1;
constexpr DWORD kSeekStart = 0;
constexpr DWORD kSeekEnd = 2;
constexpr LPCWSTR kClassName = u"CFileStoreAdaptor";

// Any mode outside 1 to 3, zero and negatives included, asks for accessUnknown.
AccessTypeT AccessOf(LONG mode) { return mode >= 1 && mode <= 3 ? accessXLock : accessUnknown; }

}  // namespace

// The failure's debugger line, with the line of the site that failed.
#define ADAPTOR_FAILED(operation, code) Failed((operation), __LINE__, (code))

// Hands the code back so that a call site can log and return in one expression.
HRESULT CFileStoreAdaptor::Failed(LPCWSTR operation, int line, HRESULT code)
{
    DebugMessageLine(kClassName, operation, line, code);
    return code;
}

// A constructor cannot return the failure, so it shows later: without a store, creating and
// opening answer E_POINTER; without the stream interface those still work and only the stream
// operations fail.
CFileStoreAdaptor::CFileStoreAdaptor(IObjectStore* store) : m_store(store)
{
    if (!m_store) {
        ADAPTOR_FAILED(u"CFileStoreAdaptor", E_POINTER);
        return;
    }
    const HRESULT hr = m_store->QueryInterface(UUIDOF(IStream4Store), reinterpret_cast<void**>(&m_stream));
    if (FAILED(hr)) {
        m_stream.Release();
        ADAPTOR_FAILED(u"CFileStoreAdaptor", hr);
    }
}

CFileStoreAdaptor::~CFileStoreAdaptor()
{
    m_stream.Release();
    m_store.Release();
    m_handles.clear();
}

// Only creates the object; openFile must follow before there is a handle to read or write with.
HRESULT CFileStoreAdaptor::createFile(GUID* objectID)
{
    if (objectID == nullptr) return ADAPTOR_FAILED(u"createFile", E_POINTER);
    if (!m_store) return ADAPTOR_FAILED(u"createFile", E_POINTER);
    const HRESULT hr = m_store->createObject(kObjectTypeHttp, objectID);
    return FAILED(hr) ? ADAPTOR_FAILED(u"createFile", hr) : hr;
}

// The caller's handle is written on success only, after the map entry exists.
HRESULT CFileStoreAdaptor::openFile(GUID objectID, LONG mode, GUID* fileHandle)
{
    if (fileHandle == nullptr || !m_store) return ADAPTOR_FAILED(u"openFile", E_POINTER);
    ULONG accessHandle = 0;
    HRESULT hr = m_store->openObject(objectID, AccessOf(mode), &accessHandle);
    if (FAILED(hr)) return ADAPTOR_FAILED(u"openFile", hr);
    GUID handle{};
    hr = CoCreateGuid(&handle);
    if (FAILED(hr)) {
        // No handle will ever name this access, so it is closed here; otherwise the object would
        // stay open in the store.
        m_store->closeObject(&accessHandle);
        return ADAPTOR_FAILED(u"openFile", hr);
    }
    m_handles[handle] = accessHandle;
    *fileHandle = handle;
    return S_OK;
}

// Needs no check of m_store: entries come only from a successful openFile, so a found handle
// implies a store.
HRESULT CFileStoreAdaptor::closeFile(GUID fileHandle)
{
    const auto found = m_handles.find(fileHandle);
    if (found == m_handles.end()) return ADAPTOR_FAILED(u"closeFile", E_FAIL);
    // Copied out because erasing the entry invalidates the iterator, and closeObject wants an
    // address.
    ULONG accessHandle = found->second;
    // The handle is gone whatever the store answers.
    m_handles.erase(found);
    const HRESULT hr = m_store->closeObject(&accessHandle);
    return FAILED(hr) ? ADAPTOR_FAILED(u"closeFile", hr) : hr;
}

// Reads the ID through the pointer and leaves m_handles as it is, so a handle still open on the
// object keeps its entry until closeFile.
HRESULT CFileStoreAdaptor::deleteFile(GUID* objectID)
{
    if (objectID == nullptr || !m_store) return ADAPTOR_FAILED(u"deleteFile", E_POINTER);
    const HRESULT hr = m_store->deleteObject(*objectID);
    return FAILED(hr) ? ADAPTOR_FAILED(u"deleteFile", hr) : hr;
}

// The line passed in is the caller's, so the debugger line points at the operation and not at this
// helper. The handle is looked up first: an unknown one gives E_FAIL even when the stream
// interface is absent too.
HRESULT CFileStoreAdaptor::streamFor(LPCWSTR operation, int line, const GUID& fileHandle, ULONG* accessHandle)
{
    const auto found = m_handles.find(fileHandle);
    if (found == m_handles.end()) return Failed(operation, line, E_FAIL);
    if (!m_stream) return Failed(operation, line, E_NOINTERFACE);
    *accessHandle = found->second;
    return S_OK;
}

// Uses m_stream unchecked, so streamFor must have succeeded first.
HRESULT CFileStoreAdaptor::seek(LPCWSTR operation, ULONG accessHandle, LONGLONG offset, DWORD origin)
{
    LARGE_INTEGER move{};
    move.QuadPart = offset;
    const HRESULT hr = m_stream->Seek(accessHandle, move, origin, nullptr);
    return FAILED(hr) ? ADAPTOR_FAILED(operation, hr) : hr;
}

// Writes at the current position of the access handle, so the caller seeks first. Like seek, it
// relies on streamFor having checked m_stream.
HRESULT CFileStoreAdaptor::writeAll(LPCWSTR operation, ULONG accessHandle, const BYTE* buffer, ULONG size)
{
    ULONG written = 0;
    HRESULT hr = m_stream->Write(accessHandle, buffer, size, &written);
    // A store that takes fewer bytes than given has lost data.
    if (SUCCEEDED(hr) && written != size) hr = STG_E_MEDIUMFULL;
    return FAILED(hr) ? ADAPTOR_FAILED(operation, hr) : hr;
}

// On entry *size is the room in the buffer, on return the bytes read. It is zeroed before the work
// starts, so a later failure reports no data. A short read is a success: asking for 100 bytes
// where 30 remain gives 30.
HRESULT CFileStoreAdaptor::readFile(GUID fileHandle, ULONGLONG offset, BYTE* buffer, ULONG* size)
{
    if (size == nullptr || (buffer == nullptr && *size > 0)) return ADAPTOR_FAILED(u"readFile", E_POINTER);
    const ULONG wanted = *size;
    *size = 0;
    // The seek takes a signed offset; a larger value would turn negative in the cast.
    if (offset > static_cast<ULONGLONG>(INT64_MAX)) return ADAPTOR_FAILED(u"readFile", E_INVALIDARG);
    ULONG accessHandle = 0;
    HRESULT hr = streamFor(u"readFile", __LINE__, fileHandle, &accessHandle);
    if (FAILED(hr)) return hr;
    hr = seek(u"readFile", accessHandle, static_cast<LONGLONG>(offset), kSeekStart);
    if (FAILED(hr)) return hr;
    ULONG count = 0;
    hr = m_stream->Read(accessHandle, buffer, wanted, &count);
    if (FAILED(hr)) return ADAPTOR_FAILED(u"readFile", hr);
    *size = count < wanted ? count : wanted;
    return hr;
}

HRESULT CFileStoreAdaptor::writeFile(GUID fileHandle, ULONGLONG offset, const BYTE* buffer, ULONG size)
{
    if (buffer == nullptr && size > 0) return ADAPTOR_FAILED(u"writeFile", E_POINTER);
    if (offset > static_cast<ULONGLONG>(INT64_MAX)) return ADAPTOR_FAILED(u"writeFile", E_INVALIDARG);
    ULONG accessHandle = 0;
    HRESULT hr = streamFor(u"writeFile", __LINE__, fileHandle, &accessHandle);
    if (FAILED(hr)) return hr;
    hr = seek(u"writeFile", accessHandle, static_cast<LONGLONG>(offset), kSeekStart);
    if (FAILED(hr)) return hr;
    return writeAll(u"writeFile", accessHandle, buffer, size);
}

// Seeks to the end on each call, so earlier reads or writes on the handle do not affect where the
// bytes land.
HRESULT CFileStoreAdaptor::appendFile(GUID fileHandle, const BYTE* buffer, ULONG size)
{
    if (buffer == nullptr && size > 0) return ADAPTOR_FAILED(u"appendFile", E_POINTER);
    ULONG accessHandle = 0;
    HRESULT hr = streamFor(u"appendFile", __LINE__, fileHandle, &accessHandle);
    if (FAILED(hr)) return hr;
    hr = seek(u"appendFile", accessHandle, 0, kSeekEnd);
    if (FAILED(hr)) return hr;
    return writeAll(u"appendFile", accessHandle, buffer, size);
}

// Like readFile but without a seek: it reads from wherever the store's position for this access
// handle stands, so a seek by another operation on the same handle moves it.
HRESULT CFileStoreAdaptor::seqReadFile(GUID fileHandle, BYTE* buffer, ULONG* size)
{
    if (size == nullptr || (buffer == nullptr && *size > 0)) return ADAPTOR_FAILED(u"seqReadFile", E_POINTER);
    const ULONG wanted = *size;
    *size = 0;
    ULONG accessHandle = 0;
    HRESULT hr = streamFor(u"seqReadFile", __LINE__, fileHandle, &accessHandle);
    if (FAILED(hr)) return hr;
    ULONG count = 0;
    hr = m_stream->Read(accessHandle, buffer, wanted, &count);
    if (FAILED(hr)) return ADAPTOR_FAILED(u"seqReadFile", hr);
    *size = count < wanted ? count : wanted;
    return hr;
}

HRESULT CFileStoreAdaptor::getFileInfo(GUID objectID, FileInfoT* info)
{
    if (info == nullptr || !m_store) return ADAPTOR_FAILED(u"getFileInfo", E_POINTER);
    ObjectInfoT object{};
    const HRESULT hr = m_store->getObjectInfo(objectID, &object);
    if (FAILED(hr)) return ADAPTOR_FAILED(u"getFileInfo", hr);
    // FileInfoT gets only the ID and length, so the name string the store returned is freed here.
    SysFreeString(object.physicalName);
    info->objectID = object.id;
    info->length = object.len;
    return hr;
}
