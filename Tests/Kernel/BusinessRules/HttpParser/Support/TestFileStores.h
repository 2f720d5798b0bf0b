// File stores for the parser's tests, benchmarks and drivers: one in memory
// (with exclusive opening and failure injection; objects are kept in pages,
// so that writing and reading cost one copy each and nothing else: the
// benchmark's baseline), one over files in a folder
// that keeps runs of zero bytes as holes, so that connections of several GiB
// cost little disk.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Kernel/BusinessRules/IFileStore.h"

namespace httptest {

struct GuidLess {
    bool operator()(const GUID& a, const GUID& b) const;
};


class MemoryFileStore : public IFileStore {
public:
    HRESULT createFile(GUID* objectID) override;
    HRESULT openFile(GUID objectID, LONG mode, GUID* fileHandle) override;
    HRESULT closeFile(GUID fileHandle) override;
    HRESULT deleteFile(GUID* objectID) override;
    HRESULT readFile(GUID fileHandle, ULONGLONG offset, BYTE* buffer, ULONG* size) override;
    HRESULT writeFile(GUID fileHandle, ULONGLONG offset, const BYTE* buffer, ULONG size) override;
    HRESULT appendFile(GUID fileHandle, const BYTE* buffer, ULONG size) override;
    HRESULT seqReadFile(GUID fileHandle, BYTE* buffer, ULONG* size) override;
    HRESULT getFileInfo(GUID objectID, FileInfoT* info) override;

    // Failure injection: writes fail after this many more succeed (-1: never).
    long long writesBeforeFailure = -1;
    bool failReads = false;

    size_t objectCount() const { return liveObjects_; }
    size_t openCount() const { return openHandles_; }
    // The bytes of every object together.
    size_t bytesStored() const { return bytes_; }
    // The bytes of every write so far.
    size_t bytesWritten() const { return written_; }
    std::string content(const GUID& objectID) const;
    bool isOpen(const GUID& objectID) const;

private:
    struct Object {
        // Pages of this size; a small object has one page of its own size.
        static constexpr size_t kPage = 64 * 1024;
        std::vector<std::unique_ptr<BYTE[]>> pages;
        size_t firstPage = 0;  // the first page's size
        size_t size = 0;
        bool open = false;

        void reserve(size_t end);
        void write(size_t offset, const BYTE* data, size_t count);
        void read(size_t offset, BYTE* data, size_t count) const;
    };
    // Objects and handles are numbered in the order they are made; a number
    // is never given again, so the GUID that carries it finds its slot.
    Object* objectOf(const GUID& objectID) const;
    Object* objectOfHandle(const GUID& fileHandle) const;

    std::vector<std::unique_ptr<Object>> objects_{1};  // slot 0 is never used
    std::vector<uint32_t> handles_{0};                 // handle -> object, 0 once closed
    size_t liveObjects_ = 0;
    size_t openHandles_ = 0;
    size_t bytes_ = 0;
    size_t written_ = 0;
};

class FolderFileStore : public IFileStore {
public:
    explicit FolderFileStore(std::string folder);
    ~FolderFileStore() override;
    HRESULT createFile(GUID* objectID) override;
    HRESULT openFile(GUID objectID, LONG mode, GUID* fileHandle) override;
    HRESULT closeFile(GUID fileHandle) override;
    HRESULT deleteFile(GUID* objectID) override;
    HRESULT readFile(GUID fileHandle, ULONGLONG offset, BYTE* buffer, ULONG* size) override;
    HRESULT writeFile(GUID fileHandle, ULONGLONG offset, const BYTE* buffer, ULONG size) override;
    HRESULT appendFile(GUID fileHandle, const BYTE* buffer, ULONG size) override;
    HRESULT seqReadFile(GUID fileHandle, BYTE* buffer, ULONG* size) override;
    HRESULT getFileInfo(GUID objectID, FileInfoT* info) override;

private:
    std::string pathOf(const GUID& objectID) const;
    std::string folder_;
    std::map<GUID, int, GuidLess> handles_;  // handle -> fd
    std::map<GUID, ULONGLONG, GuidLess> sizes_;
    uint32_t next_ = 1;
};

}  // namespace httptest
