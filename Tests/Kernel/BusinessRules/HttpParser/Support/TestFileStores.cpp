/*
 * Keeps objects behind GUIDs, either in paged memory or as files in a folder. Callers create an
 * object, open it for a handle, and read or write through that handle; size queries and deletion
 * go by the object's GUID. The memory store turns the number inside a GUID into a vector slot,
 * while the folder store turns it into a file name and maps handles to descriptors.
 */
#include "TestFileStores.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "Platform/Base/Errors.h"

namespace httptest {

namespace {
// The GUID starts out zeroed, so equal arguments give equal bytes and whole GUIDs can be compared
// with memcmp.
GUID makeGuid(uint32_t serial, uint16_t kind)
{
    GUID guid{};
    guid.Data1 = serial;
    guid.Data2 = kind;
    guid.Data3 = 0x4242;
    return guid;
}
}  // namespace

// Byte order is not numeric order, but it is consistent, which is all the maps need.
bool GuidLess::operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }



namespace {
constexpr uint16_t kObjectKind = 1;
constexpr uint16_t kHandleKind = 2;

// The number a GUID of this store carries, or 0.
uint32_t serialOf(const GUID& guid, uint16_t kind, size_t slots)
{
    // The GUID is rebuilt from its number and compared whole, so a handle passed as an object
    // differs in Data2 and yields 0, the empty slot.
    const GUID expected = makeGuid(guid.Data1, kind);
    if (std::memcmp(&guid, &expected, sizeof guid) != 0 || guid.Data1 >= slots) return 0;
    return guid.Data1;
}
}  // namespace

MemoryFileStore::Object* MemoryFileStore::objectOf(const GUID& objectID) const
{
    // Slot 0 holds a null pointer, so an unknown GUID and a deleted object both come back as null.
    return objects_[serialOf(objectID, kObjectKind, objects_.size())].get();
}

MemoryFileStore::Object* MemoryFileStore::objectOfHandle(const GUID& fileHandle) const
{
    // Two steps: the handle's slot gives the object's number, and that gives the object. A closed
    // or unknown handle leads to number 0 and so to null.
    return objects_[handles_[serialOf(fileHandle, kHandleKind, handles_.size())]].get();
}

HRESULT MemoryFileStore::createFile(GUID* objectID)
{
    *objectID = makeGuid(static_cast<uint32_t>(objects_.size()), kObjectKind);
    // The GUID was made from the size before this push, so its number is the new slot: the first
    // object gets 1.
    objects_.push_back(std::make_unique<Object>());
    ++liveObjects_;
    return S_OK;
}

HRESULT MemoryFileStore::openFile(GUID objectID, LONG, GUID* fileHandle)
{
    const uint32_t serial = serialOf(objectID, kObjectKind, objects_.size());
    Object* object = objects_[serial].get();
    if (!object) return E_FAIL;
    // Exclusive, as the object store opens for the parser and the scanner.
    if (object->open) return HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION);
    object->open = true;
    *fileHandle = makeGuid(static_cast<uint32_t>(handles_.size()), kHandleKind);
    handles_.push_back(serial);
    ++openHandles_;
    return S_OK;
}

HRESULT MemoryFileStore::closeFile(GUID fileHandle)
{
    // An unknown handle lands on slot 0, whose value is 0, and fails like one closed before. If
    // the object was deleted meanwhile, the close still succeeds and is counted.
    uint32_t& object = handles_[serialOf(fileHandle, kHandleKind, handles_.size())];
    if (object == 0) return E_FAIL;
    if (objects_[object]) objects_[object]->open = false;
    object = 0;
    --openHandles_;
    return S_OK;
}

HRESULT MemoryFileStore::deleteFile(GUID* objectID)
{
    std::unique_ptr<Object>& object = objects_[serialOf(*objectID, kObjectKind, objects_.size())];
    if (!object) return E_FAIL;
    bytes_ -= object->size;
    // Only the object goes; its slot stays as null, so later numbers do not shift.
    object.reset();
    --liveObjects_;
    return S_OK;
}

HRESULT MemoryFileStore::readFile(GUID fileHandle, ULONGLONG offset, BYTE* buffer, ULONG* size)
{
    const Object* object = objectOfHandle(fileHandle);
    if (!object || failReads) return E_FAIL;
    // The offset is compared first because the unsigned subtraction would wrap past the end. With
    // 100 bytes stored, a read of 64 at 90 gives 10; at 100 or beyond it gives 0 and still S_OK.
    ULONG n = offset >= object->size ? 0 : static_cast<ULONG>(std::min<ULONGLONG>(*size, object->size - offset));
    object->read(static_cast<size_t>(offset), buffer, n);
    *size = n;
    return S_OK;
}

HRESULT MemoryFileStore::writeFile(GUID fileHandle, ULONGLONG offset, const BYTE* buffer, ULONG size)
{
    Object* object = objectOfHandle(fileHandle);
    if (!object) return E_FAIL;
    // With a value of 2, two writes succeed and the third reports a full disk, as do those after
    // it. A negative value is never counted down.
    if (writesBeforeFailure == 0) return HRESULT_FROM_WIN32(ERROR_DISK_FULL);
    if (writesBeforeFailure > 0) --writesBeforeFailure;
    const size_t before = object->size;
    object->write(static_cast<size_t>(offset), buffer, size);
    // Only growth counts as stored, but every byte counts as written: 50 bytes at offset 80 of a
    // 100-byte object add 30 here and 50 below.
    bytes_ += object->size - before;
    written_ += size;
    return S_OK;
}

// Only the first page may be smaller than kPage, and only while it is the sole page. write and
// read rely on this when they find a page by dividing the offset.
void MemoryFileStore::Object::reserve(size_t end)
{
    const size_t capacity = pages.empty() ? 0 : firstPage + (pages.size() - 1) * kPage;
    if (end <= capacity) return;
    // From 256 bytes, an end of 300 grows the page to 512. An end of 100000 in an empty object
    // first makes a whole page of 65536, and the loop below adds a second.
    if (pages.size() <= 1 && firstPage < kPage) {
        // The one page grows (by copying) until it is a whole page.
        const size_t grown = std::min(kPage, std::max({end, 2 * firstPage, size_t{256}}));
        auto page = std::make_unique_for_overwrite<BYTE[]>(grown);
        // Only the used bytes are copied; the rest of the page stays uninitialised until write
        // fills it.
        if (size) std::memcpy(page.get(), pages[0].get(), size);
        if (pages.empty()) pages.push_back(std::move(page));
        else pages[0] = std::move(page);
        firstPage = grown;
        if (end <= grown) return;
    }
    while ((pages.size() - 1) * kPage + firstPage < end) pages.push_back(std::make_unique_for_overwrite<BYTE[]>(kPage));
}

void MemoryFileStore::Object::write(size_t offset, const BYTE* data, size_t count)
{
    const size_t end = offset + count;
    reserve(end);
    // Bytes between the old end and the offset read as zeros.
    for (size_t at = size; at < offset;) {
        // Each piece stops at a page boundary. The zeros must be written, since new pages hold
        // arbitrary bytes.
        const size_t n = std::min(offset - at, kPage - at % kPage);
        std::memset(pages[at / kPage].get() + at % kPage, 0, n);
        at += n;
    }
    // 100 bytes at offset 65500 become 36 in the first page and 64 in the second.
    for (size_t done = 0; done < count;) {
        const size_t at = offset + done;
        const size_t n = std::min(count - done, kPage - at % kPage);
        std::memcpy(pages[at / kPage].get() + at % kPage, data + done, n);
        done += n;
    }
    size = std::max(size, end);
}

// There is no range check here: callers keep offset + count within `size`, as readFile and content
// do.
void MemoryFileStore::Object::read(size_t offset, BYTE* data, size_t count) const
{
    for (size_t done = 0; done < count;) {
        const size_t at = offset + done;
        const size_t n = std::min(count - done, kPage - at % kPage);
        std::memcpy(data + done, pages[at / kPage].get() + at % kPage, n);
        done += n;
    }
}

HRESULT MemoryFileStore::appendFile(GUID fileHandle, const BYTE* buffer, ULONG size)
{
    const Object* object = objectOfHandle(fileHandle);
    if (!object) return E_FAIL;
    // Going through writeFile makes appends count for the failure injection and the byte totals
    // too.
    return writeFile(fileHandle, object->size, buffer, size);
}

HRESULT MemoryFileStore::seqReadFile(GUID, BYTE*, ULONG*) { return E_NOTIMPL; }

HRESULT MemoryFileStore::getFileInfo(GUID objectID, FileInfoT* info)
{
    const Object* object = objectOf(objectID);
    if (!object) return E_FAIL;
    // Only these two fields are set; the others keep what the caller had in them.
    info->objectID = objectID;
    info->length = object->size;
    return S_OK;
}

std::string MemoryFileStore::content(const GUID& objectID) const
{
    const Object* object = objectOf(objectID);
    if (!object) return {};
    std::string text(object->size, '\0');
    object->read(0, reinterpret_cast<BYTE*>(text.data()), text.size());
    return text;
}

bool MemoryFileStore::isOpen(const GUID& objectID) const
{
    const Object* object = objectOf(objectID);
    return object && object->open;
}

FolderFileStore::FolderFileStore(std::string folder) : folder_(std::move(folder))
{
    ::mkdir(folder_.c_str(), 0700);
}

FolderFileStore::~FolderFileStore()
{
    // Handles left open are closed here, but the object files stay in the folder.
    for (auto& [handle, fd] : handles_) ::close(fd);
}

std::string FolderFileStore::pathOf(const GUID& objectID) const
{
    // Objects and handles draw from the same counter, so file numbers can have gaps: object 1, its
    // handle 2, then object 3.
    return folder_ + "/" + std::to_string(objectID.Data1) + ".obj";
}

HRESULT FolderFileStore::createFile(GUID* objectID)
{
    *objectID = makeGuid(next_++, 1);
    // O_TRUNC empties a file that an earlier run left under the same number.
    int fd = ::open(pathOf(*objectID).c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    if (fd < 0) return E_FAIL;
    ::close(fd);
    sizes_[*objectID] = 0;
    return S_OK;
}

// Each open gets its own descriptor and handle, so unlike in the memory store an object can be
// open several times.
HRESULT FolderFileStore::openFile(GUID objectID, LONG, GUID* fileHandle)
{
    int fd = ::open(pathOf(objectID).c_str(), O_RDWR);
    if (fd < 0) return E_FAIL;
    *fileHandle = makeGuid(next_++, 2);
    handles_[*fileHandle] = fd;
    return S_OK;
}

HRESULT FolderFileStore::closeFile(GUID fileHandle)
{
    auto it = handles_.find(fileHandle);
    if (it == handles_.end()) return E_FAIL;
    ::close(it->second);
    handles_.erase(it);
    return S_OK;
}

HRESULT FolderFileStore::deleteFile(GUID* objectID)
{
    sizes_.erase(*objectID);
    return ::unlink(pathOf(*objectID).c_str()) == 0 ? S_OK : E_FAIL;
}

HRESULT FolderFileStore::readFile(GUID fileHandle, ULONGLONG offset, BYTE* buffer, ULONG* size)
{
    auto it = handles_.find(fileHandle);
    if (it == handles_.end()) return E_FAIL;
    // At the end of the file pread returns 0, which is passed on as success with a size of 0.
    ssize_t n = ::pread(it->second, buffer, *size, static_cast<off_t>(offset));
    if (n < 0) return E_FAIL;
    *size = static_cast<ULONG>(n);
    return S_OK;
}

HRESULT FolderFileStore::writeFile(GUID fileHandle, ULONGLONG offset, const BYTE* buffer, ULONG size)
{
    auto it = handles_.find(fileHandle);
    if (it == handles_.end()) return E_FAIL;
    const int fd = it->second;
    // Zero pages stay holes: the file is extended over them instead.
    constexpr ULONG kPage = 4096;
    ULONG done = 0;
    while (done < size) {
        ULONG piece = std::min(kPage, size - done);
        const BYTE* p = buffer + done;
        // A first byte of 0 and every byte equal to the one after it means all are zero. Pieces
        // are counted from the start of the buffer, and one shorter than 4096 is written even if
        // zero.
        bool zero = piece == kPage && p[0] == 0 && std::memcmp(p, p + 1, piece - 1) == 0;
        if (!zero) {
            if (::pwrite(fd, p, piece, static_cast<off_t>(offset + done)) != static_cast<ssize_t>(piece)) {
                return E_FAIL;
            }
        }
        done += piece;
    }
    // A skipped piece at the end leaves the file too short, so it is extended to offset + size.
    // The size check matters because ftruncate would otherwise cut off data behind this write.
    struct stat st {};
    if (::fstat(fd, &st) != 0) return E_FAIL;
    if (static_cast<ULONGLONG>(st.st_size) < offset + size &&
        ::ftruncate(fd, static_cast<off_t>(offset + size)) != 0) {
        return E_FAIL;
    }
    return S_OK;
}

HRESULT FolderFileStore::appendFile(GUID fileHandle, const BYTE* buffer, ULONG size)
{
    auto it = handles_.find(fileHandle);
    if (it == handles_.end()) return E_FAIL;
    // The file size includes holes at the end, because writeFile has extended the file over them.
    struct stat st {};
    if (::fstat(it->second, &st) != 0) return E_FAIL;
    return writeFile(fileHandle, static_cast<ULONGLONG>(st.st_size), buffer, size);
}

HRESULT FolderFileStore::seqReadFile(GUID, BYTE*, ULONG*) { return E_NOTIMPL; }

HRESULT FolderFileStore::getFileInfo(GUID objectID, FileInfoT* info)
{
    struct stat st {};
    if (::stat(pathOf(objectID).c_str(), &st) != 0) return E_FAIL;
    info->objectID = objectID;
    info->length = static_cast<ULONGLONG>(st.st_size);
    return S_OK;
}

}  // namespace httptest
