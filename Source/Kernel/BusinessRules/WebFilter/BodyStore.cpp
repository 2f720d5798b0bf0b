/*
 * Keeps a response body in one object of an object store and tells its type from the first bytes.
 * attachStore comes first; the object is then created and opened by the first write, not by
 * attaching. Reads and writes share one handle but keep separate positions. close gives up the
 * handle alone, so a later read or write reopens the same object, while reset deletes it and makes
 * the instance ready for another store.
 */
#include "Kernel/BusinessRules/WebFilter/BodyStore.h"

#include <algorithm>
#include <cstring>

#include "Common/Codes/ResultCodes.h"
#include "Protocol/Protocol/ObjectTypeDetector.h"

namespace {

constexpr ULONG kObjectTypeWeb = 2;
constexpr DWORD kSeekStart = 0;

bool IsNull(const GUID& id) { return id == GUID{}; }

}  // namespace

HRESULT BodyStore::attachStore(IObjectStore* store)
{
    typeDetected_ = false;
    type_ = otypeUnknown;
    firstCount_ = 0;
    if (store == nullptr || store_ != nullptr) return E_UNEXPECTED;
    store_ = store;
    return S_OK;
}

// Each of the three steps is skipped when its result is already there, so after close just
// openObject runs again. A failed step puts its member back to empty, and the next call retries
// from there.
HRESULT BodyStore::ensureOpen()
{
    if (store_ == nullptr) return E_UNEXPECTED;
    HRESULT hr = S_OK;
    if (IsNull(objectId_)) {
        hr = store_->createObject(kObjectTypeWeb, &objectId_);
        if (FAILED(hr)) {
            objectId_ = GUID{};
            return hr;
        }
    }
    if (handle_ == 0) {
        hr = store_->openObject(objectId_, accessXLock, &handle_);
        if (FAILED(hr)) {
            handle_ = 0;
            return hr;
        }
    }
    if (stream_ == nullptr) {
        hr = store_->QueryInterface(UUIDOF(IStream4Store), reinterpret_cast<void**>(&stream_.p));
        if (FAILED(hr) || stream_ == nullptr) {
            stream_.Release();
            return E_NOINTERFACE;
        }
    }
    return S_OK;
}

void BodyStore::detect(ULONG length)
{
    typeDetected_ = true;
    type_ = ObjectTypeDetector().type(first_, length);
}

// With blocks of 4 and 5 bytes, the first call gathers 4, the second takes min(5, 6 - 4) = 2, and
// detection runs on the full 6. The whole block is stored in either case.
HRESULT BodyStore::appendFirst(const BYTE* data, ULONG length)
{
    if (!typeDetected_ && length > 0 && data != nullptr) {
        // The first bytes may come one block at a time: they are gathered
        // until the longest signature can be compared.
        const ULONG take = std::min(length, kTypeBytes - firstCount_);
        std::memcpy(first_ + firstCount_, data, take);
        firstCount_ += take;
        if (firstCount_ == kTypeBytes) detect(firstCount_);
    }
    return write(data, length);
}

// A 3-byte body is detected from those 3 bytes; an empty one stays otypeUnknown with typeKnown()
// false.
void BodyStore::endOfBody()
{
    if (!typeDetected_ && firstCount_ > 0) detect(firstCount_);
}

HRESULT BodyStore::write(const BYTE* data, ULONG length)
{
    HRESULT hr = ensureOpen();
    if (FAILED(hr)) return hr;
    if (length == 0) return S_OK;
    if (data == nullptr) return E_INVALIDARG;
    LARGE_INTEGER move{};
    // The last call on the shared handle may have been a read, so the position is set each time.
    // After 100 bytes written and 40 read, the next write goes to 100 and the next read to 40.
    move.QuadPart = static_cast<LONGLONG>(writePosition_);
    hr = stream_->Seek(handle_, move, kSeekStart, nullptr);
    if (FAILED(hr)) return hr;
    ULONG written = 0;
    hr = stream_->Write(handle_, data, length, &written);
    if (FAILED(hr)) return hr;
    // A store that took fewer bytes has lost data.
    if (written != length) return STG_E_MEDIUMFULL;
    // The position moves after a complete write alone, so a retry after a failure starts at the
    // same place.
    writePosition_ += length;
    return S_OK;
}

HRESULT BodyStore::read(BYTE* buffer, ULONG* size)
{
    if (store_ == nullptr) return E_UNEXPECTED;
    if (buffer == nullptr || size == nullptr) return E_INVALIDARG;
    // Checked before ensureOpen, which would otherwise create an empty object just to read from
    // it.
    if (IsNull(objectId_)) return E_UNEXPECTED;
    HRESULT hr = ensureOpen();
    if (FAILED(hr)) return hr;
    LARGE_INTEGER move{};
    move.QuadPart = static_cast<LONGLONG>(readPosition_);
    hr = stream_->Seek(handle_, move, kSeekStart, nullptr);
    if (FAILED(hr)) return hr;
    ULONG got = 0;
    hr = stream_->Read(handle_, buffer, *size, &got);
    if (FAILED(hr)) return hr;
    readPosition_ += got;
    *size = got;
    return S_OK;
}

HRESULT BodyStore::close()
{
    if (handle_ == 0 || store_ == nullptr) return S_OK;
    const HRESULT hr = store_->closeObject(&handle_);
    handle_ = 0;
    return hr;
}

// Replaces writePosition_ with the length the store reports, say 90 after a cure shortened 100
// bytes. Refused once reading has begun, since the bytes already read belong to the old content.
HRESULT BodyStore::refreshLength()
{
    if (IsNull(objectId_) || readPosition_ > 0 || store_ == nullptr) return RULES_E_INTERNAL;
    ObjectInfoT info{};
    const HRESULT hr = store_->getObjectInfo(objectId_, &info);
    // Freed before the result is checked, so a failure leaks nothing; info starts zeroed, and a
    // null string is allowed here.
    SysFreeString(info.physicalName);
    if (FAILED(hr)) return hr;
    writePosition_ = info.len;
    return S_OK;
}

void BodyStore::reset()
{
    typeDetected_ = false;
    type_ = otypeUnknown;
    firstCount_ = 0;
    // The order matters: close needs the store and the handle, deleteObject needs the store and
    // the id, and the store itself is released last.
    close();
    if (store_ != nullptr && !IsNull(objectId_)) store_->deleteObject(objectId_);
    objectId_ = GUID{};
    writePosition_ = 0;
    readPosition_ = 0;
    stream_.Release();
    store_.Release();
}
