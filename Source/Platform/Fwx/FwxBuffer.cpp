/*
 * Implements a byte buffer whose capacity is fixed when it is made. Appending fills the space left
 * and reports how much fitted.
 */
#include "Platform/Fwx/FwxBuffer.h"

#include <cstring>
#include <new>

namespace fwx {

CComPtr<FwxBuffer> FwxBuffer::Make(DWORD capacity, const BYTE* data, DWORD size)
{
    CComObject<FwxBuffer>* object = nullptr;
    if (FAILED(CComObject<FwxBuffer>::CreateInstance(&object))) return nullptr;
    CComPtr<FwxBuffer> buffer(object);
    // A capacity of 0 still allocates one byte, so the data pointer is not null.
    buffer->bytes_.reset(new (std::nothrow) BYTE[capacity ? capacity : 1]);
    if (!buffer->bytes_) return nullptr;
    buffer->capacity_ = capacity;
    // size must not exceed capacity. Without data the buffer starts empty, whatever size says.
    if (data && size) {
        std::memcpy(buffer->bytes_.get(), data, size);
        buffer->size_ = size;
    }
    return buffer;
}

HRESULT FwxBuffer::GetBufferAndSize(BYTE** ppData, DWORD* pSize)
{
    if (!ppData || !pSize) return E_POINTER;
    *ppData = bytes_.get();
    *pSize = size_;
    return S_OK;
}

HRESULT FwxBuffer::RemoteAppend(const BYTE* pData, DWORD size, DWORD* pWritten)
{
    if (!pWritten) return E_POINTER;
    *pWritten = 0;
    if (size && !pData) return E_INVALIDARG;
    // Takes what fits: with capacity 16 and 12 bytes held, appending 10 writes 4, and S_OK is
    // returned with *pWritten = 4.
    const DWORD room = capacity_ - size_;
    const DWORD count = size < room ? size : room;
    if (count) std::memcpy(bytes_.get() + size_, pData, count);
    size_ += count;
    *pWritten = count;
    return S_OK;
}

HRESULT FwxBuffer::GetCapacity(DWORD* pCapacity)
{
    if (!pCapacity) return E_POINTER;
    *pCapacity = capacity_;
    return S_OK;
}

FwxBuffer* FwxBuffer::From(IFWXIOBuffer* buffer)
{
    return dynamic_cast<FwxBuffer*>(buffer);
}

}  // namespace fwx
