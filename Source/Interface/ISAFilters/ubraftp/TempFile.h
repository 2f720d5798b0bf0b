// The completion hand-off file: a delete-on-close temporary file opened for
// overlapped writes and hooked to the firewall's completion port, so that a
// short write to it makes the firewall call the writer back on one of its
// completion threads. The owner serialises Create and Close.
#pragma once

#include "Interfaces/Fwx.h"
#include "Platform/Windows.h"

class TempFile {
public:
    TempFile() = default;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // Consumes one reference to the firewall in every case.
    HRESULT Create(IFWXFirewall* firewall, LPCWSTR prefix);
    HRESULT Write(OVERLAPPED* overlapped, const void* data, DWORD size);
    HRESULT Close();

    bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
    DWORD Count() const { return count_; }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    DWORD count_ = 0;
};
