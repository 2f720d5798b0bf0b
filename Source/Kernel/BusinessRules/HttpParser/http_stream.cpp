/*
 * Turns reads and writes at stream positions into calls on one store object that is made and
 * opened as late as possible: append leads to writeAt, and both writeAt and read go through open,
 * which goes through create. size_ is the logical end shared by these methods and truncate; the
 * store is not asked for it. A failed create, open, read or write is returned and also kept in
 * lastError_.
 */
#include "Kernel/BusinessRules/HttpParser/http_stream.h"

#include <algorithm>
#include <iostream>

#include "Platform/Base/Errors.h"

namespace {
constexpr LONG kOpenExclusive = 3;
}  // namespace

http_stream::http_stream(IFileStore* store) : store_(store) {}

http_stream::~http_stream()
{
    // The handle is given back before the object it refers to is deleted.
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
        // createFile may have written to the id before it failed; clearing it keeps objectId()
        // null until an object exists.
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

HRESULT http_stream::append(const BYTE* data, size_t count) { return writeAt(size_, data, count); }

HRESULT http_stream::writeAt(ULONGLONG position, const BYTE* data, size_t count)
{
    if (position > size_) return lastError_ = E_INVALIDARG;
    HRESULT hr = open();
    if (FAILED(hr)) return hr;
    // A count of 0 still creates and opens the object, but writes nothing.
    while (count > 0) {
        // The store takes 32-bit counts.
        ULONG piece = static_cast<ULONG>(std::min<size_t>(count, 0x40000000u));
        hr = store_->writeFile(handle_, position, data, piece);
        if (FAILED(hr)) return lastError_ = hr;
        position += piece;
        // Overwriting inside the stream must not shorten it: with size 100, 20 bytes at 50 leave
        // 100, while 20 bytes at 90 give 110. Updating per piece keeps the size right when a later
        // piece fails.
        size_ = std::max(size_, position);
        data += piece;
        count -= piece;
    }
    return S_OK;
}

void http_stream::truncate(ULONGLONG size) { size_ = std::min(size_, size); }

HRESULT http_stream::read(ULONGLONG position, BYTE* buffer, size_t count, size_t* got)
{
    *got = 0;
    if (count == 0 || position >= size_) return S_OK;
    // Clamping to size_ keeps bytes cut off by truncate unseen: with size 100, a read of 50 at 90
    // gets 10.
    count = static_cast<size_t>(std::min<ULONGLONG>(count, size_ - position));
    HRESULT hr = open();
    if (FAILED(hr)) return hr;
    while (*got < count) {
        ULONG piece = static_cast<ULONG>(std::min<size_t>(count - *got, 0x40000000u));
        // piece goes in as the amount wanted and comes back as the amount read, so a short read
        // just takes another round.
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
