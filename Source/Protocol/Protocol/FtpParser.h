// The FTP data buffer: one download kept in one object-store object. While
// the transfer arrives all but the last threshold bytes may be given out;
// while it is held (scanned) nothing; once released everything. Byte counts
// are 64-bit, so that a transfer of 4 GiB or more neither wraps nor reads
// the same bytes twice.
#pragma once

#include "Common/CritSection.h"
#include "Interfaces/Vault.h"
#include "Platform/Windows.h"

class FtpParser {
public:
    // State bits of GetState.
    static constexpr DWORD StateInitialized = 0x01;
    static constexpr DWORD StateHolding = 0x04;
    static constexpr DWORD StateComplete = 0x08;
    // No bytes available now: Win32 error 232 (no data) as an HRESULT.
    static constexpr HRESULT E_NO_DATA_AVAILABLE = static_cast<HRESULT>(0x800700E8u);

    FtpParser() = default;
    ~FtpParser();
    FtpParser(const FtpParser&) = delete;
    FtpParser& operator=(const FtpParser&) = delete;

    // S_OK or RULES_E_INTERNAL (no store, a store already held, or a store
    // without its stream interface).
    HRESULT Init(IObjectStore* store, ULONG threshold);
    // Appends one block; the last one completes the transfer and closes the
    // object, so that the scanner can open it exclusively.
    HRESULT Write(const BYTE* buffer, ULONG size, bool last);
    // Gives out at most *length available bytes; *length becomes the count.
    // E_NO_DATA_AVAILABLE with *length 0 when nothing is available.
    HRESULT Read(BYTE* buffer, ULONG* length);
    ULONGLONG Available();
    DWORD GetState();
    // On while the transfer is scanned: nothing is given out.
    void SetHolding(bool holding);
    // The object under the buffer (null before the first block).
    GUID ObjectID();
    // Closes and deletes the object and drops the store.
    void Close();

private:
    ULONGLONG availableLocked() const;
    HRESULT createObjectLocked();

    CCritSection m_lock;
    CComPtr<IObjectStore> m_store;
    CComPtr<IStream4Store> m_stream;
    GUID m_objectID = GUID_NULL;
    ULONG m_handle = 0;  // 0: closed
    bool m_created = false;
    ULONGLONG m_written = 0;
    ULONGLONG m_read = 0;
    ULONG m_threshold = 0;
    DWORD m_state = 0;
};
