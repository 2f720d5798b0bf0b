// The status line and header lines of the response the web filter holds:
// buffered until the blank line, read out again from a position of its own,
// and rewritten after a cure. The head is bounded: a response whose head does
// not end within kLimit bytes is refused.
#pragma once

#include <string>

#include "Platform/Windows.h"

class ResponseHead {
public:
    static constexpr size_t kLimit = 64u << 10;
    // Stages: 0 waiting for the status line, 1 waiting for the end of the
    // headers, 2 end found, 3 headers complete, 4 body split off, 5 read-out
    // begun, 6 read-out done.
    enum Stage { waitStatus = 0, waitEnd = 1, endFound = 2, complete = 3, split = 4, reading = 5, readDone = 6 };

    // S_OK (more may be needed), E_INVALIDARG for a status line that is not
    // HTTP, E_UNEXPECTED once complete, HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER)
    // for a head beyond the bound.
    HRESULT append(const BYTE* data, ULONG length);
    // The bytes after the head that arrived with it; the buffer keeps the
    // head alone afterwards (stage 4, read position 0).
    std::string splitBody();
    // S_OK with bytes (or none: stage 6), S_FALSE once done, E_UNEXPECTED
    // before the body was split off.
    HRESULT readOut(BYTE* buffer, ULONG* size);
    HRESULT rewriteContentLength(ULONGLONG length);

    Stage stage() const { return stage_; }
    LONG status() const { return status_; }
    size_t headerLength() const { return headerLength_; }
    size_t readPosition() const { return readPosition_; }
    size_t buffered() const { return buffer_.size(); }
    const std::string& bytes() const { return buffer_; }

private:
    std::string buffer_;
    Stage stage_ = waitStatus;
    LONG status_ = 0;
    size_t headerLength_ = 0;
    size_t readPosition_ = 0;
};
