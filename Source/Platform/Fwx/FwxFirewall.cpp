/*
 * Answers what filters ask of the host: copies of hook events, buffers, overlapped records and the
 * hooking of files to the completion port. The makers check their arguments first, then build the
 * object and hand the caller a reference or a task memory block that it has to release.
 */
#include "Platform/Fwx/FwxFirewall.h"

#include <cstring>

#include "Platform/Fwx/FirewallCore.h"
#include "Platform/Fwx/FwxBuffer.h"
#include "Platform/Fwx/FwxOverlapped.h"

namespace fwx {

CComPtr<IFWXFirewall> FwxFirewall::Make(FirewallCore* core)
{
    CComObject<FwxFirewall>* object = nullptr;
    if (FAILED(CComObject<FwxFirewall>::CreateInstance(&object))) return nullptr;
    object->core_ = core;
    return CComPtr<IFWXFirewall>(object);
}

HRESULT FwxFirewall::DuplicateFilterHookEvents(FwxFilterHookEvents* pSource, FwxFilterHookEvents** ppCopy)
{
    if (!ppCopy) return E_POINTER;
    *ppCopy = nullptr;
    // The cap comes before the size is computed, so the multiplication below stays small and a
    // wild count cannot ask for a huge block.
    if (!pSource || pSource->dwNumPortRanges > kMaxPortRanges) return E_INVALIDARG;
    if (pSource->dwNumPortRanges && !pSource->PortRangeEvents) return E_INVALIDARG;
    // One block: the record, then its ranges, so that one free releases both.
    const size_t ranges = pSource->dwNumPortRanges * sizeof(FwxPortRangeEvents);
    auto* copy = static_cast<FwxFilterHookEvents*>(CoTaskMemAlloc(sizeof(FwxFilterHookEvents) + ranges));
    if (!copy) return E_OUTOFMEMORY;
    *copy = *pSource;
    // The assignment copied the source's pointer, so it is turned to the copy's own ranges, which
    // start right behind the record. With no ranges it is non-null but must not be read.
    copy->PortRangeEvents = reinterpret_cast<FwxPortRangeEvents*>(copy + 1);
    if (ranges) std::memcpy(copy->PortRangeEvents, pSource->PortRangeEvents, ranges);
    *ppCopy = copy;
    return S_OK;
}

HRESULT FwxFirewall::CreateBuffer(DWORD size, IFWXIOBuffer** ppBuffer)
{
    if (!ppBuffer) return E_POINTER;
    *ppBuffer = nullptr;
    if (size == 0 || size > kMaxBuffer) return E_INVALIDARG;
    CComPtr<FwxBuffer> buffer = FwxBuffer::Make(size);
    if (!buffer) return E_OUTOFMEMORY;
    *ppBuffer = buffer.Detach();
    return S_OK;
}

HRESULT FwxFirewall::CreateConstBuffer(const BYTE* pData, DWORD size, IFWXIOBuffer** ppBuffer)
{
    if (!ppBuffer) return E_POINTER;
    *ppBuffer = nullptr;
    if (!pData || size == 0 || size > kMaxBuffer) return E_INVALIDARG;
    // A copy: the caller's bytes may change as soon as this returns, while
    // the send is still queued.
    CComPtr<FwxBuffer> buffer = FwxBuffer::Make(size, pData, size);
    if (!buffer) return E_OUTOFMEMORY;
    *ppBuffer = buffer.Detach();
    return S_OK;
}

HRESULT FwxFirewall::CreateOverlapped(IFWXOverlapped** ppOverlapped)
{
    if (!ppOverlapped) return E_POINTER;
    CComPtr<FwxOverlapped> overlapped = FwxOverlapped::Make(core_);
    if (!overlapped) return E_OUTOFMEMORY;
    *ppOverlapped = overlapped.Detach();
    return S_OK;
}

HRESULT FwxFirewall::HookToCompletionPort(LPVOID hFile)
{
    if (!hFile || hFile == INVALID_HANDLE_VALUE) return E_INVALIDARG;
    if (!core_->Pool().Hook(hFile)) {
        const DWORD error = GetLastError();
        // A last error of 0 would convert to S_OK and report the failure as success, hence E_FAIL
        // for it.
        return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
    }
    return S_OK;
}

}  // namespace fwx
