#include "Kernel/BusinessRules/HttpParser/http_stream.h"

#include <algorithm>
#include <cstring>
#include <iostream>

#include "Kernel/BusinessRules/HttpParser/HttpParserTypes.h"
#include "Platform/Base/Errors.h"

namespace {
constexpr size_t kWindow = 64 * 1024;
constexpr LONG kOpenExclusive = 3;
}  // namespace

http_stream::http_stream(IFileStore* store) : store_(store) {}

http_stream::~http_stream()
{
    close();
    if (created_) store_->deleteFile(&objectId_);
}

HRESULT http_stream::create()
{
    if (created_) return S_OK;
    HRESULT hr = store_->createFile(&objectId_);
    if (FAILED(hr)) {
        // A diagnostic only; the failure itself goes back to the caller.
        std::wcout << L"\n http_stream.createFile error" << std::endl;
        objectId_ = GUID{};
        return lastError_ = hr;
    }
    created_ = true;
    return S_OK;
}

HRESULT http_stream::open()
{
    if (opened_) return S_OK;
    HRESULT hr = create();
    if (FAILED(hr)) return hr;
    hr = store_->openFile(objectId_, kOpenExclusive, &handle_);
    if (FAILED(hr)) {
        std::wcout << L"\n http_stream.openFile error" << std::endl;
        return lastError_ = hr;
    }
    opened_ = true;
    return S_OK;
}

void http_stream::close()
{
    if (!opened_) return;
    store_->closeFile(handle_);
    opened_ = false;
}

HRESULT http_stream::append(const BYTE* data, size_t count)
{
    HRESULT hr = open();
    if (FAILED(hr)) return hr;
    while (count > 0) {
        // The store takes 32-bit counts.
        ULONG piece = static_cast<ULONG>(std::min<size_t>(count, 0x40000000u));
        hr = store_->writeFile(handle_, size_, data, piece);
        if (FAILED(hr)) return lastError_ = hr;
        size_ += piece;
        data += piece;
        count -= piece;
    }
    return S_OK;
}

HRESULT http_stream::read(ULONGLONG position, BYTE* buffer, size_t count, size_t* got)
{
    *got = 0;
    if (count == 0 || position >= size_) return S_OK;
    count = static_cast<size_t>(std::min<ULONGLONG>(count, size_ - position));
    HRESULT hr = open();
    if (FAILED(hr)) return hr;
    while (*got < count) {
        ULONG piece = static_cast<ULONG>(std::min<size_t>(count - *got, 0x40000000u));
        hr = store_->readFile(handle_, position + *got, buffer + *got, &piece);
        if (FAILED(hr)) return lastError_ = hr;
        if (piece == 0) {
            // Fewer bytes than were written: the store lost data.
            return lastError_ = E_FAIL;
        }
        *got += piece;
    }
    return S_OK;
}

HRESULT http_stream::fillWindow(ULONGLONG position, size_t wanted)
{
    const ULONGLONG windowEnd = windowStart_ + window_.size();
    if (position >= windowStart_ && position + wanted <= windowEnd) return S_OK;
    size_t count = static_cast<size_t>(std::min<ULONGLONG>(std::max(wanted, kWindow), size_ - position));
    window_.resize(count);
    size_t got = 0;
    HRESULT hr = read(position, window_.data(), count, &got);
    window_.resize(got);
    windowStart_ = position;
    return hr;
}

http_stream::LineResult http_stream::readLine(ULONGLONG position, size_t limit, std::string* line,
                                              size_t* consumed)
{
    if (position >= size_) return LineResult::notYet;
    const size_t available = static_cast<size_t>(std::min<ULONGLONG>(size_ - position, limit));
    if (FAILED(fillWindow(position, available))) return LineResult::failed;
    const BYTE* begin = window_.data() + (position - windowStart_);
    const BYTE* lf = static_cast<const BYTE*>(std::memchr(begin, '\n', available));
    if (!lf) return available >= limit ? LineResult::tooLong : LineResult::notYet;
    size_t length = static_cast<size_t>(lf - begin);
    *consumed = length + 1;
    if (length > 0 && begin[length - 1] == '\r') --length;
    line->assign(reinterpret_cast<const char*>(begin), length);
    return LineResult::found;
}
