// One object of the file store seen as a byte stream: the raw bytes of a
// direction, or the body of one message. The object is created on the first
// write and deleted from the store when the stream is destroyed.
#pragma once

#include <string>
#include <vector>

#include "Kernel/BusinessRules/IFileStore.h"
#include "Platform/Base/Errors.h"
#include "Platform/Base/Types.h"

class http_stream {
public:
    enum class LineResult { found, notYet, tooLong, failed };

    explicit http_stream(IFileStore* store);
    ~http_stream();
    http_stream(const http_stream&) = delete;
    http_stream& operator=(const http_stream&) = delete;

    // The null GUID until the object was created.
    const GUID& objectId() const { return objectId_; }
    bool created() const { return created_; }
    ULONGLONG size() const { return size_; }

    // Closes the store handle so that another party may open the object
    // exclusively; the next access opens it again.
    void close();

    // Appends count bytes. Every failure of the store is returned.
    HRESULT append(const BYTE* data, size_t count);
    // Reads up to count bytes at position; *got is what was read (0 at the end).
    HRESULT read(ULONGLONG position, BYTE* buffer, size_t count, size_t* got);
    // The line that starts at position, without its line end (LF, or CR LF),
    // and in *consumed its length with the line end. A line is looked for only
    // within `limit` bytes.
    LineResult readLine(ULONGLONG position, size_t limit, std::string* line, size_t* consumed);

    HRESULT lastError() const { return lastError_; }

private:
    HRESULT create();
    HRESULT open();
    HRESULT fillWindow(ULONGLONG position, size_t wanted);

    IFileStore* store_;
    bool created_ = false;
    bool opened_ = false;
    GUID objectId_{};
    GUID handle_{};
    ULONGLONG size_ = 0;  // every write goes through this object
    HRESULT lastError_ = S_OK;
    // Bytes once written never change: a window of them read ahead serves the
    // line reader without a store read per line.
    std::vector<BYTE> window_;
    ULONGLONG windowStart_ = 0;
};
