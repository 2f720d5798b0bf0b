// One open registry key, read one value at a time. Used on the stack by one
// thread for one reading.
#pragma once

#include <string>

#include "Platform/Windows.h"

class CRegistryKey {
public:
    CRegistryKey() = default;
    virtual ~CRegistryKey();
    CRegistryKey(const CRegistryKey&) = delete;
    CRegistryKey& operator=(const CRegistryKey&) = delete;

    // Closes the key held before. S_OK or E_FAIL (LastError() says why).
    HRESULT Open(LPCWSTR subkey, REGSAM access, HKEY parent);
    // A REG_DWORD value; `value` is written only on success.
    HRESULT QueryDword(LPCWSTR name, DWORD* value);
    // A REG_SZ value in a new, zero-filled buffer of 2 * (size + extra) bytes,
    // so that a value stored without its terminator still reads terminated.
    // The buffer is handed out before it is filled: on a failed read it stays
    // with the caller, who frees it with FreeDetached. `sizeBytes` (optional)
    // gets the value's size in bytes.
    HRESULT QueryString(LPCWSTR name, LPWSTR* buffer, DWORD* sizeBytes, DWORD extraChars);
    static void FreeDetached(LPWSTR* buffer);

    void Close();
    void FreeBuffer();

    DWORD LastError() const { return lastError_; }
    const std::u16string& KeyPath() const { return keyPath_; }

private:
    // Type and size of a value; false (last error kept) when it cannot be read.
    bool QueryTypeAndSize(LPCWSTR name, DWORD* type, DWORD* size);

    DWORD lastError_ = 0;
    HKEY key_ = nullptr;
    std::u16string keyPath_;
    std::u16string valueName_;
    DWORD valueType_ = 0;
    DWORD dataSize_ = 0;
    DWORD bufferSize_ = 0;
};
