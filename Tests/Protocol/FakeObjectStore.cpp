/*
 * Plays an object store from maps in memory, with failures that a test can order by method name.
 * The store calls implemented here take the lock and then pass through Called, which counts them
 * and returns a scripted failure before an object is touched. An open turns a GUID into a handle
 * number with its own position, and reads, writes and seeks go through that number until it is
 * closed. The open count and exclusive flag kept on each object decide which opens and deletes are
 * refused.
 */
#include "FakeObjectStore.h"

#include <algorithm>

namespace fakevault {

FakeObjectStore* FakeObjectStore::Create(Options options) { return new FakeObjectStore(options); }

ULONG FakeObjectStore::Release()
{
    // The count is kept in a local because no member may be read after delete this.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
}

HRESULT FakeObjectStore::QueryInterface(REFIID iid, void** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    // Each cast selects the base whose method table the caller expects. IUnknown goes through
    // IObjectStore from either interface, so identity comparisons hold.
    if (iid == IID_IUnknown || iid == IID_IObjectStore) *out = static_cast<IObjectStore*>(this);
    else if (iid == IID_IStream4Store && options_.hasStream) *out = static_cast<IStream4Store*>(this);
    else return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

// The caller must hold lock_, which is not recursive. Calls that are scripted to fail are counted
// too.
HRESULT FakeObjectStore::Called(const std::string& method)
{
    ++calls_[method];
    const auto found = failures_.find(method);
    return found == failures_.end() ? S_OK : found->second;
}

HRESULT FakeObjectStore::createObject(ULONG, GUID* pid)
{
    std::lock_guard guard(lock_);
    if (HRESULT hr = Called("createObject"); FAILED(hr)) return hr;
    CoCreateGuid(pid);
    objects_[*pid] = Object{};
    return S_OK;
}

HRESULT FakeObjectStore::deleteObject(GUID id)
{
    std::lock_guard guard(lock_);
    if (HRESULT hr = Called("deleteObject"); FAILED(hr)) return hr;
    const auto found = objects_.find(id);
    if (found == objects_.end()) return STG_E_FILENOTFOUND;
    // Refusing this keeps every open handle's object in the map, so the other methods can index
    // objects_ by a handle's id without a check.
    if (found->second.opens > 0) return STG_E_SHAREVIOLATION;
    objects_.erase(found);
    return S_OK;
}

HRESULT FakeObjectStore::openObject(GUID id, AccessTypeT accessType, ULONG* pAccessHandle)
{
    std::lock_guard guard(lock_);
    *pAccessHandle = 0;
    if (HRESULT hr = Called("openObject"); FAILED(hr)) return hr;
    const auto found = objects_.find(id);
    if (found == objects_.end()) return STG_E_FILENOTFOUND;
    Object& object = found->second;
    const bool exclusive = accessType == accessXLock;
    // Two shared opens can coexist, but an exclusive one then fails because opens is 2; after an
    // exclusive open every other open fails.
    if (object.exclusive || (exclusive && object.opens > 0)) return STG_E_SHAREVIOLATION;
    ++object.opens;
    object.exclusive = exclusive;
    // Set only once the open is granted, so a refused open leaves the previous value.
    lastAccess_ = accessType;
    *pAccessHandle = nextHandle_++;
    handles_[*pAccessHandle] = Handle{id, 0, exclusive};
    return S_OK;
}

HRESULT FakeObjectStore::closeObject(ULONG* pAccessHandle)
{
    std::lock_guard guard(lock_);
    if (HRESULT hr = Called("closeObject"); FAILED(hr)) return hr;
    const auto found = handles_.find(*pAccessHandle);
    if (found == handles_.end()) return STG_E_INVALIDHANDLE;
    Object& object = objects_[found->second.id];
    --object.opens;
    // An exclusive handle is the object's only one, so closing it frees the object for any kind of
    // open.
    if (found->second.exclusive) object.exclusive = false;
    handles_.erase(found);
    *pAccessHandle = 0;
    return S_OK;
}

HRESULT FakeObjectStore::getObjectInfo(GUID id, ObjectInfoT* pInfo)
{
    std::lock_guard guard(lock_);
    if (HRESULT hr = Called("getObjectInfo"); FAILED(hr)) return hr;
    const auto found = objects_.find(id);
    if (found == objects_.end()) return STG_E_FILENOTFOUND;
    pInfo->id = id;
    pInfo->len = found->second.length;
    // A new BSTR for each call, which the caller has to free.
    pInfo->physicalName = SysAllocString(u"/store/object.bin");
    return S_OK;
}

HRESULT FakeObjectStore::Read(ULONG accessHandle, BYTE* pv, ULONG cb, ULONG* pcbRead)
{
    std::lock_guard guard(lock_);
    *pcbRead = 0;
    if (HRESULT hr = Called("Read"); FAILED(hr)) return hr;
    const auto found = handles_.find(accessHandle);
    if (found == handles_.end()) return STG_E_INVALIDHANDLE;
    Handle& handle = found->second;
    const Object& object = objects_[handle.id];
    // Seek may leave the position past the end; the test keeps the unsigned subtraction from
    // wrapping. With length 100, position 90 and cb 64 the read gives 10 bytes, and at or past the
    // end it gives 0 with S_OK.
    const ULONGLONG left = handle.position < object.length ? object.length - handle.position : 0;
    const ULONG count = static_cast<ULONG>(std::min<ULONGLONG>(left, cb));
    // A synthetic object fills only the first bytes of each read, which is
    // enough to tell the offset the read came from.
    const ULONG filled = options_.synthetic ? std::min<ULONG>(count, kSyntheticFill) : count;
    for (ULONG i = 0; i < filled; ++i)
        pv[i] = options_.synthetic ? PatternAt(handle.position + i) : object.data[handle.position + i];
    // Moves by the full count even when fewer bytes were filled: a synthetic read of 4096 fills 16
    // and still advances 4096.
    handle.position += count;
    *pcbRead = count;
    return S_OK;
}

HRESULT FakeObjectStore::Write(ULONG accessHandle, const BYTE* pv, ULONG cb, ULONG* pcbWritten)
{
    std::lock_guard guard(lock_);
    *pcbWritten = 0;
    if (HRESULT hr = Called("Write"); FAILED(hr)) return hr;
    const auto found = handles_.find(accessHandle);
    if (found == handles_.end()) return STG_E_INVALIDHANDLE;
    Handle& handle = found->second;
    Object& object = objects_[handle.id];
    // A short write drops one byte and still returns S_OK, so only pcbWritten tells. The cb > 0
    // test keeps an empty write from wrapping to a huge count.
    const ULONG count = shortWrites_ && cb > 0 ? cb - 1 : cb;
    if (!options_.synthetic) {
        // Growing fills a gap with zeros: 4 bytes written at 20 into a 10-byte object make 24,
        // with 10 to 19 zero.
        if (object.data.size() < handle.position + count) object.data.resize(handle.position + count);
        std::copy(pv, pv + count, object.data.begin() + static_cast<std::ptrdiff_t>(handle.position));
    }
    handle.position += count;
    object.length = std::max(object.length, handle.position);
    *pcbWritten = count;
    return S_OK;
}

HRESULT FakeObjectStore::Seek(ULONG accessHandle, LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position)
{
    std::lock_guard guard(lock_);
    if (HRESULT hr = Called("Seek"); FAILED(hr)) return hr;
    const auto found = handles_.find(accessHandle);
    if (found == handles_.end()) return STG_E_INVALIDHANDLE;
    Handle& handle = found->second;
    LONGLONG base = 0;
    // Origins 0, 1 and 2 count from the start, the current position and the end: with length 100,
    // origin 2 and move -10 give 90.
    if (origin == 1) base = static_cast<LONGLONG>(handle.position);
    else if (origin == 2) base = static_cast<LONGLONG>(objects_[handle.id].length);
    else if (origin != 0) return STG_E_INVALIDFUNCTION;
    // A target before the start is refused and the position stays; one past the end is allowed.
    if (base + move.QuadPart < 0) return STG_E_INVALIDFUNCTION;
    handle.position = static_cast<ULONGLONG>(base + move.QuadPart);
    if (position) position->QuadPart = handle.position;
    return S_OK;
}

// The name must be spelled as the method passes it to Called. The failure repeats on each call
// until S_OK clears it.
void FakeObjectStore::Fail(const std::string& method, HRESULT code)
{
    std::lock_guard guard(lock_);
    if (code == S_OK) failures_.erase(method);
    else failures_[method] = code;
}

int FakeObjectStore::Calls(const std::string& method)
{
    std::lock_guard guard(lock_);
    return calls_[method];
}

size_t FakeObjectStore::ObjectCount()
{
    std::lock_guard guard(lock_);
    return objects_.size();
}

size_t FakeObjectStore::OpenHandles()
{
    std::lock_guard guard(lock_);
    return handles_.size();
}

bool FakeObjectStore::Exists(const GUID& id)
{
    std::lock_guard guard(lock_);
    return objects_.count(id) != 0;
}

// Empty for a synthetic object whatever was written, since only its length is kept.
std::string FakeObjectStore::Content(const GUID& id)
{
    std::lock_guard guard(lock_);
    const auto found = objects_.find(id);
    if (found == objects_.end()) return "<missing>";
    return std::string(found->second.data.begin(), found->second.data.end());
}

ULONGLONG FakeObjectStore::Length(const GUID& id)
{
    std::lock_guard guard(lock_);
    const auto found = objects_.find(id);
    // A missing object and an empty one both give 0; Exists tells them apart.
    return found == objects_.end() ? 0 : found->second.length;
}

AccessTypeT FakeObjectStore::LastAccess()
{
    std::lock_guard guard(lock_);
    return lastAccess_;
}

}  // namespace fakevault
