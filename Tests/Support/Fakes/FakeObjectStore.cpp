/*
 * Keeps the objects and the open handles in two maps under one mutex. A handle's entry names its
 * object by GUID and carries its own position, so reads, writes and seeks go from handle to
 * object. openObject and closeObject keep the object's open count and exclusive flag in step with
 * those entries, and deleteObject relies on the count. The store methods ask Called for a scripted
 * failure before they change either map. Called, Made and Mirror take no lock themselves: the
 * methods here call them with lock_ held, which is not recursive.
 */
#include "FakeObjectStore.h"

#include <algorithm>
#include <fstream>

#include "Platform/Base/Machine.h"
#include "Platform/Base/Strings.h"
#include "Platform/Files/Files.h"

namespace fakes {
namespace {

const HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
const HRESULT kShared = HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION);

}  // namespace

FakeObjectStore::FakeObjectStore(StoreOptions options) : options_(std::move(options))
{
    // Tests options_, since the parameter has been moved from.
    if (!options_.folder.empty()) platform::MakeFolders(options_.folder);
}

HRESULT FakeObjectStore::Called(const std::string& method)
{
    // Counted before the failure is looked up, so a call scripted to fail still shows in Calls.
    // One turned away for a null pointer never gets here.
    ++calls_[method];
    const auto found = failures_.find(method);
    return found == failures_.end() ? S_OK : found->second;
}

// Finds the object or makes an empty one. The physical name is set only on making, so a name given
// by SetPhysicalName survives a later Put.
FakeObjectStore::Object& FakeObjectStore::Made(const GUID& id)
{
    const auto [at, added] = objects_.try_emplace(id);
    if (added) {
        at->second.physicalName = options_.folder.empty()
                                      ? std::u16string(u"/store/object.bin")
                                      : platform::Widen(options_.folder + "/" + platform::GuidToAnsi(id));
    }
    return at->second;
}

void FakeObjectStore::Mirror(const GUID& id, const Object& object)
{
    // A synthetic object has no bytes to write, so it gets no file even with a folder.
    if (options_.folder.empty() || options_.synthetic) return;
    // The temporary stream closes at the end of the statement, so the file is written out before
    // the caller returns.
    std::ofstream(options_.folder + "/" + platform::GuidToAnsi(id), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(object.data.data()), static_cast<std::streamsize>(object.data.size()));
}

HRESULT FakeObjectStore::createObject(ULONG, GUID* id)
{
    if (!id) return E_POINTER;
    std::lock_guard<std::mutex> guard(lock_);
    if (const HRESULT hr = Called("createObject"); FAILED(hr)) return hr;
    CoCreateGuid(id);
    Mirror(*id, Made(*id));
    return S_OK;
}

HRESULT FakeObjectStore::deleteObject(GUID id)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (const HRESULT hr = Called("deleteObject"); FAILED(hr)) return hr;
    const auto found = objects_.find(id);
    if (found == objects_.end()) return kNotFound;
    // An open object must stay in the map: the handle methods look it up with objects_[id], which
    // would quietly make a new empty one.
    if (found->second.opens > 0) return kShared;
    objects_.erase(found);
    if (!options_.folder.empty()) std::remove((options_.folder + "/" + platform::GuidToAnsi(id)).c_str());
    return S_OK;
}

HRESULT FakeObjectStore::openObject(GUID id, AccessTypeT access, ULONG* handle)
{
    if (!handle) return E_POINTER;
    std::lock_guard<std::mutex> guard(lock_);
    *handle = 0;
    if (const HRESULT hr = Called("openObject"); FAILED(hr)) return hr;
    if (access != accessUnknown && access != accessXLock) return E_INVALIDARG;
    if (options_.exclusiveOnly && access != accessXLock) return E_INVALIDARG;
    const auto found = objects_.find(id);
    if (found == objects_.end()) return kNotFound;
    Object& object = found->second;
    const bool exclusive = access == accessXLock;
    // Two shared opens make opens 2; a third shared one succeeds, an exclusive one is refused
    // until all are closed.
    if (object.exclusive || (exclusive && object.opens > 0)) return kShared;
    ++object.opens;
    object.exclusive = exclusive;
    lastAccess_ = access;
    *handle = nextHandle_++;
    // Each open starts at position 0 under a number of its own, so two handles on one object move
    // independently.
    handles_[*handle] = Handle{id, 0, exclusive};
    return S_OK;
}

HRESULT FakeObjectStore::closeObject(ULONG* handle)
{
    if (!handle) return E_POINTER;
    std::lock_guard<std::mutex> guard(lock_);
    // A scripted failure leaves the handle open, and OpenHandles still counts it.
    if (const HRESULT hr = Called("closeObject"); FAILED(hr)) return hr;
    const auto found = handles_.find(*handle);
    if (found == handles_.end()) return E_HANDLE;
    Object& object = objects_[found->second.id];
    --object.opens;
    if (found->second.exclusive) object.exclusive = false;
    handles_.erase(found);
    *handle = 0;
    return S_OK;
}

HRESULT FakeObjectStore::getObjectInfo(GUID id, ObjectInfoT* info)
{
    if (!info) return E_POINTER;
    std::lock_guard<std::mutex> guard(lock_);
    if (const HRESULT hr = Called("getObjectInfo"); FAILED(hr)) return hr;
    const auto found = objects_.find(id);
    if (found == objects_.end()) return kNotFound;
    info->id = id;
    info->len = found->second.length;
    // The caller owns this string and must free it with SysFreeString.
    info->physicalName = SysAllocString(found->second.physicalName.c_str());
    return info->physicalName ? S_OK : E_OUTOFMEMORY;
}

HRESULT FakeObjectStore::Read(ULONG accessHandle, BYTE* pv, ULONG cb, ULONG* read)
{
    if (!read || (!pv && cb)) return E_POINTER;
    std::lock_guard<std::mutex> guard(lock_);
    *read = 0;
    if (const HRESULT hr = Called("Read"); FAILED(hr)) return hr;
    const auto found = handles_.find(accessHandle);
    if (found == handles_.end()) return E_HANDLE;
    Handle& handle = found->second;
    const Object& object = objects_[handle.id];
    // Seek may leave the position past the end, where the unsigned subtraction would wrap. With
    // length 10, position 8 leaves 2 and position 12 leaves 0, which reads as S_OK with no bytes.
    const ULONGLONG left = handle.position < object.length ? object.length - handle.position : 0;
    // The minimum is taken in 64 bits, so narrowing cannot cut a remainder over 4 GiB.
    const ULONG count = static_cast<ULONG>(std::min<ULONGLONG>(left, cb));
    // A synthetic object fills only the first bytes of each read, which is
    // enough to tell the offset the read came from.
    const ULONG filled = options_.synthetic ? std::min<ULONG>(count, kSyntheticFill) : count;
    for (ULONG i = 0; i < filled; ++i)
        pv[i] = options_.synthetic ? PatternAt(handle.position + i) : object.data[handle.position + i];
    // Moves by the full count, not by the bytes filled: a synthetic read of 100 at offset 500
    // fills 16 bytes, starting 249, 250, 0, and leaves the position at 600.
    handle.position += count;
    *read = count;
    return S_OK;
}

HRESULT FakeObjectStore::Write(ULONG accessHandle, const BYTE* pv, ULONG cb, ULONG* written)
{
    if (!written || (!pv && cb)) return E_POINTER;
    std::lock_guard<std::mutex> guard(lock_);
    *written = 0;
    if (const HRESULT hr = Called("Write"); FAILED(hr)) return hr;
    const auto found = handles_.find(accessHandle);
    if (found == handles_.end()) return E_HANDLE;
    Handle& handle = found->second;
    Object& object = objects_[handle.id];
    // A short write still answers S_OK: 10 bytes become 9, and 1 becomes 0. The test of cb keeps 0
    // from wrapping.
    const ULONG count = shortWrites_ && cb > 0 ? cb - 1 : cb;
    if (!options_.synthetic) {
        // Only ever grows the data; a gap left by seeking past the end is filled with zeros.
        if (object.data.size() < handle.position + count) object.data.resize(handle.position + count);
        std::copy(pv, pv + count, object.data.begin() + static_cast<std::ptrdiff_t>(handle.position));
    }
    handle.position += count;
    // Overwriting inside the object keeps its length: 3 bytes at position 4 of 10 end at 7, and
    // the length stays 10.
    object.length = std::max(object.length, handle.position);
    Mirror(handle.id, object);
    *written = count;
    return S_OK;
}

HRESULT FakeObjectStore::Seek(ULONG accessHandle, LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (const HRESULT hr = Called("Seek"); FAILED(hr)) return hr;
    const auto found = handles_.find(accessHandle);
    if (found == handles_.end()) return E_HANDLE;
    Handle& handle = found->second;
    LONGLONG base = 0;
    if (origin == FILE_CURRENT) base = static_cast<LONGLONG>(handle.position);
    else if (origin == FILE_END) base = static_cast<LONGLONG>(objects_[handle.id].length);
    else if (origin != FILE_BEGIN) return STG_E_INVALIDFUNCTION;
    // A target before the start is refused and the position stays put. From the end of a 100-byte
    // object, a move of -20 gives 80.
    if (base + move.QuadPart < 0) return STG_E_INVALIDFUNCTION;
    handle.position = static_cast<ULONGLONG>(base + move.QuadPart);
    if (position) position->QuadPart = handle.position;
    return S_OK;
}

GUID FakeObjectStore::Add(const std::string& content)
{
    GUID id{};
    CoCreateGuid(&id);
    // Called without the lock, because Put takes it.
    Put(id, content);
    return id;
}

// Bypasses Called and the sharing rules, so it works on an open object too; open handles keep
// their positions.
void FakeObjectStore::Put(const GUID& id, const std::string& content)
{
    std::lock_guard<std::mutex> guard(lock_);
    Object& object = Made(id);
    if (!options_.synthetic) object.data.assign(content.begin(), content.end());
    object.length = content.size();
    Mirror(id, object);
}

void FakeObjectStore::SetPhysicalName(const GUID& id, const std::u16string& name)
{
    std::lock_guard<std::mutex> guard(lock_);
    Made(id).physicalName = name;
}

// The name must match the method's exactly, as in "openObject". Store methods stop only on a
// failure code; given S_FALSE they carry on.
void FakeObjectStore::Fail(const std::string& method, HRESULT code)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (code == S_OK) failures_.erase(method);
    else failures_[method] = code;
}

void FakeObjectStore::ShortWrites(bool on)
{
    std::lock_guard<std::mutex> guard(lock_);
    shortWrites_ = on;
}

int FakeObjectStore::Calls(const std::string& method)
{
    std::lock_guard<std::mutex> guard(lock_);
    // A method never called is entered here with a count of 0.
    return calls_[method];
}

size_t FakeObjectStore::ObjectCount()
{
    std::lock_guard<std::mutex> guard(lock_);
    return objects_.size();
}

size_t FakeObjectStore::OpenHandles()
{
    std::lock_guard<std::mutex> guard(lock_);
    return handles_.size();
}

bool FakeObjectStore::Exists(const GUID& id)
{
    std::lock_guard<std::mutex> guard(lock_);
    return objects_.count(id) != 0;
}

std::string FakeObjectStore::Content(const GUID& id)
{
    std::lock_guard<std::mutex> guard(lock_);
    const auto found = objects_.find(id);
    if (found == objects_.end()) return "<missing>";
    // Empty for a synthetic object, whatever its length.
    return std::string(found->second.data.begin(), found->second.data.end());
}

ULONGLONG FakeObjectStore::Length(const GUID& id)
{
    std::lock_guard<std::mutex> guard(lock_);
    const auto found = objects_.find(id);
    // A missing object and an empty one both give 0; Exists tells them apart.
    return found == objects_.end() ? 0 : found->second.length;
}

AccessTypeT FakeObjectStore::LastAccess()
{
    std::lock_guard<std::mutex> guard(lock_);
    // The access of the last open that succeeded; refused opens leave it alone.
    return lastAccess_;
}

}  // namespace fakes
