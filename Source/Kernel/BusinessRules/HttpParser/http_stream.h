// One object of the file store seen as a byte stream: the body of one
// message, or the raw bytes of a direction not yet parsed. The object is
// created on the first write and deleted from the store when the stream is
// destroyed.
#pragma once

#include "Kernel/BusinessRules/IFileStore.h"
#include "Platform/Base/Errors.h"
#include "Platform/Base/Types.h"

class http_stream {
public:
    explicit http_stream(IFileStore* store);
    ~http_stream();
    http_stream(const http_stream&) = delete;
    http_stream& operator=(const http_stream&) = delete;

    // The null GUID until the object was created.
    const GUID& objectId() const { return objectId_; }
    bool created() const { return created_; }
    // Every write goes through this object, so it knows the size.
    ULONGLONG size() const { return size_; }

    // Closes the store handle so that another party may open the object
    // exclusively; the next access opens it again.
    void close();

    // Appends count bytes. Every failure of the store is returned.
    HRESULT append(const BYTE* data, size_t count);
    // Writes count bytes at position (at most the size: no gap).
    HRESULT writeAt(ULONGLONG position, const BYTE* data, size_t count);
    // Reads up to count bytes at position; *got is what was read (0 at the end).
    HRESULT read(ULONGLONG position, BYTE* buffer, size_t count, size_t* got);
    // The stream ends at `size` (no more than it holds): later writes go
    // there. The object keeps its bytes beyond; they are never read.
    void truncate(ULONGLONG size);

    HRESULT lastError() const { return lastError_; }

private:
    HRESULT create();
    HRESULT open();

    IFileStore* store_;
    bool created_ = false;
    bool opened_ = false;
    GUID objectId_{};
    GUID handle_{};
    ULONGLONG size_ = 0;
    HRESULT lastError_ = S_OK;
};
