/*
 * Creates a temporary file tied to the firewall's completion port, writes to it asynchronously and
 * counts the bytes asked for. Create must succeed before Write, and Close resets handle and count
 * so that Create can run again.
 */
#include "TempFile.h"

#include "FilterTrace.h"
#include "Platform/Com/Com.h"

namespace {

HRESULT LastErrorResult()
{
    const DWORD error = GetLastError();
    // Error 5 becomes 0x80070005; a zero error becomes E_FAIL, so a failed call never reports
    // success.
    return error ? static_cast<HRESULT>(0x80070000u | (error & 0xFFFFu)) : E_FAIL;
}

}  // namespace

HRESULT TempFile::Create(IFWXFirewall* firewall, LPCWSTR prefix)
{
    CComPtr<IFWXFirewall> consumed;
    // Attach adds no reference, so every return below releases the caller's.
    consumed.Attach(firewall);
    if (IsOpen() || count_ != 0) {
        FILTER_ERROR(E_UNEXPECTED, nullptr);
        return E_UNEXPECTED;
    }
    WCHAR folder[MAX_PATH + 1] = {};
    WCHAR name[MAX_PATH + 1] = {};
    if (GetTempPathW(MAX_PATH, folder) == 0 || GetTempFileNameW(folder, prefix, 0, name) == 0) {
        const HRESULT hr = LastErrorResult();
        FILTER_ERROR(hr, u"Can not get temp path and name");
        return hr;
    }
    // GetTempFileNameW has already made the file, hence OPEN_ALWAYS.
    handle_ = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                          FILE_FLAG_OVERLAPPED | FILE_FLAG_DELETE_ON_CLOSE | FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) {
        const HRESULT hr = LastErrorResult();
        // Without a handle, delete-on-close cannot remove the file.
        DeleteFileW(name);
        FILTER_ERROR(hr, u"Can not create fake file");
        return hr;
    }
    const HRESULT hooked = consumed ? consumed->HookToCompletionPort(handle_) : E_POINTER;
    if (FAILED(hooked)) {
        FILTER_ERROR(hooked, u"Can not HookToCompletionPort");
        Close();
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT TempFile::Write(OVERLAPPED* overlapped, const void* data, DWORD size)
{
    if (!IsOpen() || !data) return E_INVALIDARG;
    count_ += size;
    // A pending write is a success; its result comes with the completion.
    if (WriteFile(handle_, data, size, nullptr, overlapped) || GetLastError() == ERROR_IO_PENDING) return S_OK;
    return LastErrorResult();
}

HRESULT TempFile::Close()
{
    if (IsOpen()) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    count_ = 0;
    return S_OK;
}
