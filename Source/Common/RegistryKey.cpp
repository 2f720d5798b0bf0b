/*
 * Opens one registry key and copies single values out of it, keeping the result of the latest
 * Windows call in one shared error field. Both typed readers first ask for a value's type and
 * size, and refuse a wrong type before fetching data.
 */
#include "Common/RegistryKey.h"

#include <cstdlib>

CRegistryKey::~CRegistryKey() { Close(); }

HRESULT CRegistryKey::Open(LPCWSTR subkey, REGSAM access, HKEY parent)
{
    Close();
    HKEY opened = nullptr;
    lastError_ = static_cast<DWORD>(RegOpenKeyExW(parent, subkey, 0, access, &opened));
    if (lastError_ != ERROR_SUCCESS) return E_FAIL;
    key_ = opened;
    keyPath_ = subkey != nullptr ? subkey : u"";
    return S_OK;
}

bool CRegistryKey::QueryTypeAndSize(LPCWSTR name, DWORD* type, DWORD* size)
{
    *type = 0;
    *size = 0;
    lastError_ = static_cast<DWORD>(RegQueryValueExW(key_, name, nullptr, type, nullptr, size));
    if (lastError_ != ERROR_SUCCESS) return false;
    valueName_ = name != nullptr ? name : u"";
    valueType_ = *type;
    dataSize_ = *size;
    return true;
}

HRESULT CRegistryKey::QueryDword(LPCWSTR name, DWORD* value)
{
    DWORD type = 0;
    DWORD size = 0;
    // A value of another type fails here with the last error still ERROR_SUCCESS.
    if (!QueryTypeAndSize(name, &type, &size) || type != REG_DWORD) return E_FAIL;
    DWORD read = 0;
    // The capacity is the local's 4 bytes, not the stored size; the caller's value stays untouched
    // if the read fails.
    size = sizeof(read);
    lastError_ = static_cast<DWORD>(
        RegQueryValueExW(key_, name, nullptr, nullptr, reinterpret_cast<LPBYTE>(&read), &size));
    if (lastError_ != ERROR_SUCCESS) return E_FAIL;
    *value = read;
    return S_OK;
}

HRESULT CRegistryKey::QueryString(LPCWSTR name, LPWSTR* buffer, DWORD* sizeBytes, DWORD extraChars)
{
    *buffer = nullptr;
    DWORD type = 0;
    DWORD size = 0;
    if (!QueryTypeAndSize(name, &type, &size) || type != REG_SZ) return E_FAIL;
    // Zero the whole buffer: a value stored without its terminator must
    // still end in one, whatever the allocator left behind.
    size_t bytes = 2 * (static_cast<size_t>(size) + extraChars);
    *buffer = static_cast<LPWSTR>(std::calloc(bytes != 0 ? bytes : 2, 1));
    if (*buffer == nullptr) return E_FAIL;
    bufferSize_ = static_cast<DWORD>(bytes);
    // Only the measured size is offered, so the buffer's tail stays zero: 4 stored bytes and no
    // extra give 8 bytes, the last 4 zero. A value that has grown since fails with
    // ERROR_MORE_DATA.
    DWORD read = size;
    lastError_ = static_cast<DWORD>(
        RegQueryValueExW(key_, name, nullptr, nullptr, reinterpret_cast<LPBYTE>(*buffer), &read));
    if (lastError_ != ERROR_SUCCESS) return E_FAIL;
    if (sizeBytes != nullptr) *sizeBytes = read;
    return S_OK;
}

void CRegistryKey::FreeDetached(LPWSTR* buffer)
{
    if (buffer == nullptr) return;
    std::free(*buffer);
    *buffer = nullptr;
}

void CRegistryKey::Close()
{
    if (key_ != nullptr) {
        // This replaces the error of an earlier failure, so LastError() has to be read before
        // closing.
        lastError_ = static_cast<DWORD>(RegCloseKey(key_));
        key_ = nullptr;
    }
    FreeBuffer();
}

// Resets the recorded sizes only; buffers handed out by QueryString belong to their callers.
void CRegistryKey::FreeBuffer()
{
    dataSize_ = 0;
    bufferSize_ = 0;
}
