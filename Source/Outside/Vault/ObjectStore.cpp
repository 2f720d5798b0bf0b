/*
 * Stores objects as files and moves their bytes through numbered access handles. openObject enters
 * an OpenObject in the handle table; Read, Write and Seek look it up with Find and then lock that
 * object's own mutex, so a long transfer on one handle does not hold up the others. lock_ covers
 * just the folder and the table and is released before those transfers start. createObject leaves
 * nothing open, so its GUID must go through openObject before data can be written.
 */
#include "Outside/Vault/ObjectStore.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "Platform/Base/LastError.h"
#include "Platform/Base/Strings.h"
#include "Platform/Files/Files.h"

namespace fs = std::filesystem;

namespace {

HRESULT LastErrorResult()
{
    const DWORD error = GetLastError();
    // HRESULT_FROM_WIN32(0) would be S_OK, so a failure that left no error code becomes E_FAIL.
    return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

}  // namespace

CObjectStore::OpenObject::~OpenObject()
{
    if (file && file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

HRESULT CObjectStore::FinalConstruct()
{
    std::u16string folder;
    const HRESULT hr = vault::ConfiguredStoreFolder(folder);
    if (FAILED(hr)) return hr;
    return folder_.Open(folder);
}

void CObjectStore::FinalRelease()
{
    std::lock_guard<std::mutex> guard(lock_);
    // Dropping the table's references closes the files whose handles were never closed.
    handles_.clear();
}

HRESULT CObjectStore::Init(BSTR storeDir)
{
    // The new folder is opened in a local first, so a failure leaves the current one in use.
    // Handles that are already open keep their files; later calls by GUID look in the new folder.
    vault::StoreFolder folder;
    const HRESULT hr = folder.Open(std::u16string_view(storeDir ? storeDir : u"", SysStringLen(storeDir)));
    if (FAILED(hr)) return hr;
    std::lock_guard<std::mutex> guard(lock_);
    folder_ = folder;
    return S_OK;
}

// Builds the path under the lock, since Init may replace the folder on another thread.
std::string CObjectStore::FileOf(const GUID& id)
{
    std::lock_guard<std::mutex> guard(lock_);
    return folder_.FileOf(id);
}

// Returns a shared reference, so the file stays open for the running call even if closeObject
// removes the handle meanwhile. An unknown handle gives null.
std::shared_ptr<CObjectStore::OpenObject> CObjectStore::Find(ULONG handle)
{
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = handles_.find(handle);
    return it == handles_.end() ? nullptr : it->second;
}

HRESULT CObjectStore::createObject(ULONG /*type*/, GUID* pid)
{
    if (!pid) return E_POINTER;
    GUID id{};
    HRESULT hr = CoCreateGuid(&id);
    if (FAILED(hr)) return hr;
    const std::string path = FileOf(id);
    // CREATE_NEW fails if the name exists, so an existing object is never overwritten, and share
    // mode 0 keeps other opens out until the permissions are set.
    HANDLE file = CreateFileW(platform::Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return LastErrorResult();
    // For its owner alone: it holds what a user downloads.
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
    CloseHandle(file);
    // A file whose permissions could not be restricted is removed again, and the caller's GUID
    // stays unwritten.
    if (ec) {
        fs::remove(path, ec);
        return E_ACCESSDENIED;
    }
    *pid = id;
    return S_OK;
}

HRESULT CObjectStore::deleteObject(GUID id)
{
    std::error_code ec;
    if (fs::remove(FileOf(id), ec)) return S_OK;
    // remove returns false without an error when there was no such file, which tells a missing
    // object from one that could not be deleted.
    return ec ? E_ACCESSDENIED : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}

HRESULT CObjectStore::openObject(GUID id, AccessTypeT accessType, ULONG* pAccessHandle)
{
    if (!pAccessHandle) return E_POINTER;
    *pAccessHandle = 0;
    if (accessType != accessUnknown && accessType != accessXLock) return E_INVALIDARG;
    const DWORD share = accessType == accessXLock ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    auto object = std::make_shared<OpenObject>();
    object->file = CreateFileW(platform::Widen(FileOf(id)).c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // The OpenObject is freed on this return; its destructor skips INVALID_HANDLE_VALUE.
    if (object->file == INVALID_HANDLE_VALUE) return LastErrorResult();

    std::lock_guard<std::mutex> guard(lock_);
    // Handles are never 0 and never one that is still open.
    while (nextHandle_ == 0 || handles_.count(nextHandle_)) ++nextHandle_;
    const ULONG handle = nextHandle_++;
    handles_[handle] = std::move(object);
    *pAccessHandle = handle;
    return S_OK;
}

HRESULT CObjectStore::closeObject(ULONG* pAccessHandle)
{
    if (!pAccessHandle) return E_POINTER;
    // Declared outside the locked block so that the last reference, and with it CloseHandle, goes
    // after lock_ is released.
    std::shared_ptr<OpenObject> object;
    {
        std::lock_guard<std::mutex> guard(lock_);
        const auto it = handles_.find(*pAccessHandle);
        if (it == handles_.end()) return E_HANDLE;
        object = std::move(it->second);
        handles_.erase(it);
    }
    *pAccessHandle = 0;
    // The file closes here, or when a call still using it ends.
    return S_OK;
}

HRESULT CObjectStore::getObjectInfo(GUID id, ObjectInfoT* pInfo)
{
    if (!pInfo) return E_POINTER;
    *pInfo = {};
    const std::string path = FileOf(id);
    // A stat of its own: every scan asks, and a std::filesystem path would
    // split the name into components first.
    struct stat status {};
    // Something other than a regular file under the object's name counts as not found.
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    const uintmax_t size = static_cast<uintmax_t>(status.st_size);
    const std::u16string name = platform::Widen(path);
    // Allocated before any field is set, so on E_OUTOFMEMORY the caller's structure stays zeroed.
    BSTR physical = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
    if (!physical) return E_OUTOFMEMORY;
    pInfo->id = id;
    pInfo->len = static_cast<ULONGLONG>(size);
    pInfo->physicalName = physical;
    return S_OK;
}

HRESULT CObjectStore::Read(ULONG accessHandle, BYTE* pv, ULONG cb, ULONG* pcbRead)
{
    if (pcbRead) *pcbRead = 0;
    if (!pv && cb) return E_POINTER;
    const auto object = Find(accessHandle);
    if (!object) return E_HANDLE;
    // Held across the whole transfer, because calls on one handle share a single file position.
    std::lock_guard<std::mutex> guard(object->io);
    DWORD done = 0;
    // At the end of the file ReadFile succeeds with 0 bytes, so the caller sees S_OK and a count
    // of 0.
    if (!ReadFile(object->file, pv, cb, &done, nullptr)) return LastErrorResult();
    if (pcbRead) *pcbRead = done;
    return S_OK;
}

HRESULT CObjectStore::Write(ULONG accessHandle, const BYTE* pv, ULONG cb, ULONG* pcbWritten)
{
    if (pcbWritten) *pcbWritten = 0;
    if (!pv && cb) return E_POINTER;
    const auto object = Find(accessHandle);
    if (!object) return E_HANDLE;
    std::lock_guard<std::mutex> guard(object->io);
    DWORD done = 0;
    if (!WriteFile(object->file, pv, cb, &done, nullptr)) return LastErrorResult();
    if (pcbWritten) *pcbWritten = done;
    // A short write is reported as a full medium, but the count is still set: 1000 of 4096 bytes
    // written gives 1000 and STG_E_MEDIUMFULL.
    return done == cb ? S_OK : STG_E_MEDIUMFULL;
}

HRESULT CObjectStore::Seek(ULONG accessHandle, LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition)
{
    // The origins run from 0 (FILE_BEGIN) to 2 (FILE_END); 3 or more is refused before the handle
    // is looked up.
    if (dwOrigin > FILE_END) return STG_E_INVALIDFUNCTION;
    const auto object = Find(accessHandle);
    if (!object) return E_HANDLE;
    std::lock_guard<std::mutex> guard(object->io);
    LARGE_INTEGER position{};
    if (!SetFilePointerEx(object->file, dlibMove, &position, dwOrigin)) return LastErrorResult();
    if (plibNewPosition) plibNewPosition->QuadPart = static_cast<ULONGLONG>(position.QuadPart);
    return S_OK;
}
