#include "Kernel/BusinessRules/HttpParser/HttpInput.h"

#include <algorithm>
#include <cstring>


HttpInput::HttpInput(IFileStore* store) : raw_(store) {}

void HttpInput::Begin(const BYTE* block, size_t count)
{
    block_ = block;
    blockCount_ = block ? count : 0;
    blockBase_ = rawEnd();
}

HRESULT HttpInput::Settle(ULONGLONG keepFrom)
{
    keepFrom = std::min(keepFrom, End());
    const BYTE* part = block_;
    size_t count = blockCount_;
    if (keepFrom >= blockBase_) {
        // Nothing kept from earlier blocks is needed any more.
        raw_.truncate(0);
        tail_.clear();
        // Bytes are read back only while some wait: no buffer for them while
        // none do (a connection may stay open long).
        readBuffer_.reset();
        readCapacity_ = 0;
        rawBase_ = keepFrom;
        part = block_ + (keepFrom - blockBase_);
        count = static_cast<size_t>(End() - keepFrom);
    } else if (keepFrom - rawBase_ > kCompactAfter) {
        const HRESULT hr = Compact(keepFrom);
        if (FAILED(hr)) return lastError_ = hr;
    }
    block_ = nullptr;
    blockCount_ = 0;
    HRESULT hr = S_OK;
    if (count > 0) {
        hr = raw_.append(part, count);
        if (SUCCEEDED(hr)) {
            KeepTail(part, count);
        } else {
            // What was written is not known: the store alone answers.
            lastError_ = hr;
            tail_.clear();
        }
    }
    blockBase_ = rawEnd();
    return hr;
}

void HttpInput::KeepTail(const BYTE* data, size_t count)
{
    if (count >= kTailBytes) {
        tail_.assign(reinterpret_cast<const char*>(data) + (count - kTailBytes), kTailBytes);
        return;
    }
    tail_.append(reinterpret_cast<const char*>(data), count);
    if (tail_.size() > kTailBytes) tail_.erase(0, tail_.size() - kTailBytes);
}

// The bytes still needed move to the start of the raw stream, so that it
// does not grow behind them.
HRESULT HttpInput::Compact(ULONGLONG keepFrom)
{
    const ULONGLONG count = rawEnd() - keepFrom;
    for (ULONGLONG done = 0; done < count;) {
        const BYTE* data = nullptr;
        size_t got = 0;
        HRESULT hr = ReadRaw(keepFrom + done, static_cast<size_t>(std::min<ULONGLONG>(count - done, kReadPiece)), &data,
                             &got);
        if (FAILED(hr)) return hr;
        if (got == 0) return E_FAIL;
        // The source lies behind the target: a piece is read before it is
        // overwritten.
        hr = raw_.writeAt(done, data, got);
        if (FAILED(hr)) return hr;
        done += got;
    }
    raw_.truncate(count);
    rawBase_ = keepFrom;
    return S_OK;
}

HRESULT HttpInput::ReadRaw(ULONGLONG position, size_t count, const BYTE** data, size_t* got)
{
    *got = 0;
    if (position >= rawEnd()) return S_OK;
    // Bytes before the kept ones are gone: asking for them is a fault.
    if (position < rawBase_) return lastError_ = E_UNEXPECTED;
    count = static_cast<size_t>(std::min<ULONGLONG>(count, rawEnd() - position));
    const ULONGLONG tailStart = rawEnd() - tail_.size();
    if (position >= tailStart) {
        *data = reinterpret_cast<const BYTE*>(tail_.data()) + (position - tailStart);
        *got = count;
        return S_OK;
    }
    count = std::min(count, kReadPiece);
    if (readCapacity_ < count) {
        // Not zero-filled: every byte handed out was read into it first.
        readBuffer_ = std::make_unique_for_overwrite<BYTE[]>(count);
        readCapacity_ = count;
    }
    const HRESULT hr = raw_.read(position - rawBase_, readBuffer_.get(), count, got);
    if (FAILED(hr)) return lastError_ = hr;
    *data = readBuffer_.get();
    return S_OK;
}

HRESULT HttpInput::Peek(ULONGLONG position, size_t count, const BYTE** data, size_t* got)
{
    *got = 0;
    if (position >= End()) return S_OK;
    if (position >= blockBase_) {
        const size_t offset = static_cast<size_t>(position - blockBase_);
        *data = block_ + offset;
        *got = std::min(count, blockCount_ - offset);
        return S_OK;
    }
    return ReadRaw(position, count, data, got);
}

HRESULT HttpInput::Copy(ULONGLONG position, BYTE* buffer, size_t count, size_t* got)
{
    *got = 0;
    while (*got < count) {
        const BYTE* data = nullptr;
        size_t n = 0;
        const HRESULT hr = Peek(position + *got, count - *got, &data, &n);
        if (FAILED(hr)) return hr;
        if (n == 0) break;
        std::memcpy(buffer + *got, data, n);
        *got += n;
    }
    return S_OK;
}

HttpInput::LineResult HttpInput::ReadLine(ULONGLONG position, size_t limit, std::string_view* line, size_t* consumed)
{
    if (position >= End()) return LineResult::notYet;
    const size_t available = static_cast<size_t>(std::min<ULONGLONG>(End() - position, limit));
    auto found = [&](const char* begin, size_t length) {
        *consumed = length + 1;
        if (length > 0 && begin[length - 1] == '\r') --length;
        *line = std::string_view(begin, length);
        return LineResult::found;
    };
    if (position >= blockBase_) {
        // The common case: the whole line lies in the block.
        const char* begin = reinterpret_cast<const char*>(block_) + (position - blockBase_);
        const char* lf = static_cast<const char*>(std::memchr(begin, '\n', available));
        if (lf) return found(begin, static_cast<size_t>(lf - begin));
        return available >= limit ? LineResult::tooLong : LineResult::notYet;
    }
    // The line begins in the kept bytes and may go on into the block.
    line_.clear();
    while (line_.size() < available) {
        const BYTE* data = nullptr;
        size_t got = 0;
        if (FAILED(Peek(position + line_.size(), available - line_.size(), &data, &got))) return LineResult::failed;
        if (got == 0) return LineResult::failed;  // fewer kept bytes than there should be
        const char* begin = reinterpret_cast<const char*>(data);
        const char* lf = static_cast<const char*>(std::memchr(begin, '\n', got));
        line_.append(begin, lf ? static_cast<size_t>(lf - begin) : got);
        if (lf) return found(line_.data(), line_.size());
    }
    return available >= limit ? LineResult::tooLong : LineResult::notYet;
}
