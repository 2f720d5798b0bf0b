/*
 * Appends a transfer's blocks to one stored object and reads them back from the front through the
 * same handle. Init takes the store, the first Write creates the object, and Close deletes it and
 * resets everything, after which Init may be called again. m_written and m_read count the bytes
 * put in and given out; their difference, the threshold and the state bits decide how much Read
 * may return. The public methods take m_lock, and the ones ending in Locked rely on their caller
 * holding it.
 */
#include "Protocol/Protocol/FtpParser.h"

#include <algorithm>

#include "Common/Codes/ResultCodes.h"
#include "Common/CritSectionLock.h"
#include "Protocol/Protocol/ProtocolTrace.h"

namespace {
constexpr ULONG kObjectTypeFtp = 1;
constexpr DWORD kSeekStart = 0;
constexpr DWORD kSeekEnd = 2;
}  // namespace

FtpParser::~FtpParser() { Close(); }

HRESULT FtpParser::Init(IObjectStore* store, ULONG threshold)
{
    CCritSectionLock lock(m_lock);
    if (m_store || store == nullptr) {
        PROTOCOL_ERROR(RULES_E_INTERNAL);
        return RULES_E_INTERNAL;
    }
    // The members are set only once the stream interface is there, so a failed Init leaves the
    // buffer as it was.
    CComPtr<IStream4Store> stream;
    if (FAILED(store->QueryInterface(UUIDOF(IStream4Store), reinterpret_cast<void**>(&stream))) || !stream) {
        PROTOCOL_ERROR(RULES_E_INTERNAL);
        return RULES_E_INTERNAL;
    }
    m_store = store;
    m_stream = stream;
    m_state |= StateInitialized;
    m_threshold = threshold;
    return S_OK;
}

// m_created is set only when the object is both created and open. If opening fails the object is
// deleted again, so the next Write starts with a new one and Close has nothing left to delete.
HRESULT FtpParser::createObjectLocked()
{
    HRESULT hr = m_store->createObject(kObjectTypeFtp, &m_objectID);
    if (FAILED(hr)) {
        PROTOCOL_ERROR(hr, u"can not create object");
        m_objectID = GUID_NULL;
        return hr;
    }
    hr = m_store->openObject(m_objectID, accessXLock, &m_handle);
    if (FAILED(hr)) {
        PROTOCOL_ERROR(hr, u"can not open object");
        m_store->deleteObject(m_objectID);
        m_objectID = GUID_NULL;
        m_handle = 0;
        return RULES_E_INTERNAL;
    }
    m_created = true;
    return S_OK;
}

// The object is created even for a block of size 0, so an empty transfer can be completed with a
// null buffer, size 0 and last set.
HRESULT FtpParser::Write(const BYTE* buffer, ULONG size, bool last)
{
    CCritSectionLock lock(m_lock);
    if (!m_store) {
        PROTOCOL_ERROR(RULES_E_INTERNAL);
        return RULES_E_INTERNAL;
    }
    if (size > 0 && buffer == nullptr) {
        PROTOCOL_ERROR(E_INVALIDARG);
        return E_INVALIDARG;
    }
    if (!m_created) {
        const HRESULT hr = createObjectLocked();
        if (FAILED(hr)) return hr;
    }
    // After the last block the object may be open again for reading; it
    // still takes no more data.
    if (m_handle == 0 || (m_state & StateComplete) != 0) {
        PROTOCOL_ERROR(RULES_E_INTERNAL);
        return RULES_E_INTERNAL;
    }
    LARGE_INTEGER none{};
    // Read moves the position of the same handle, so each block first seeks back to the end;
    // without this it could overwrite earlier bytes.
    HRESULT hr = m_stream->Seek(m_handle, none, kSeekEnd, nullptr);
    if (FAILED(hr)) {
        PROTOCOL_ERROR(hr, u"can not seek stream");
        return hr;
    }
    if (size > 0) {
        ULONG written = 0;
        hr = m_stream->Write(m_handle, buffer, size, &written);
        if (FAILED(hr) || written != size) {
            PROTOCOL_ERROR(FAILED(hr) ? hr : E_FAIL, u"can not write stream");
            return E_FAIL;
        }
        // Counted only after a full write, so that Read is not offered bytes from a block that
        // failed.
        m_written += size;
    }
    if (last) {
        // Set before closing, so that even when the close fails the transfer counts as complete
        // and takes no more data.
        m_state |= StateComplete;
        hr = m_store->closeObject(&m_handle);
        m_handle = 0;
        if (FAILED(hr)) {
            PROTOCOL_ERROR(hr);
            return RULES_E_INTERNAL;
        }
    }
    return S_OK;
}

// Holding wins over complete. With 1000 bytes written, 200 read and a threshold of 300, 500 are
// available; with 800 read, the 200 unread bytes lie within the threshold and the result is 0,
// where a plain subtraction would wrap. Once complete, the threshold no longer counts.
ULONGLONG FtpParser::availableLocked() const
{
    if ((m_state & StateHolding) != 0) return 0;
    const ULONGLONG unread = m_written - m_read;
    if ((m_state & StateComplete) != 0) return unread;
    return unread > m_threshold ? unread - m_threshold : 0;
}

ULONGLONG FtpParser::Available()
{
    CCritSectionLock lock(m_lock);
    return availableLocked();
}

HRESULT FtpParser::Read(BYTE* buffer, ULONG* length)
{
    CCritSectionLock lock(m_lock);
    if (!m_store || buffer == nullptr || length == nullptr || !m_created) {
        PROTOCOL_ERROR(E_INVALIDARG);
        return E_INVALIDARG;
    }
    const ULONGLONG available = availableLocked();
    // Returned without a trace, since a reader meets this in normal running while data is still
    // arriving or held.
    if (available == 0) {
        *length = 0;
        return E_NO_DATA_AVAILABLE;
    }
    *length = static_cast<ULONG>(std::min<ULONGLONG>(available, *length));
    if (!m_stream) {
        *length = 0;
        PROTOCOL_ERROR(E_NOINTERFACE, u"No IStream4Store interface");
        return E_NOINTERFACE;
    }
    // The last block closed the object for the scanner: reopen it to give
    // out the rest.
    if ((m_state & StateComplete) != 0 && m_handle == 0) {
        const HRESULT hr = m_store->openObject(m_objectID, accessXLock, &m_handle);
        if (FAILED(hr)) {
            m_handle = 0;
            *length = 0;
            PROTOCOL_ERROR(hr, u"Can not open object");
            return RULES_E_INTERNAL;
        }
    }
    // Write leaves the position at the end of the stream, so reading resumes from m_read
    // explicitly.
    LARGE_INTEGER position{};
    position.QuadPart = static_cast<LONGLONG>(m_read);
    HRESULT hr = m_stream->Seek(m_handle, position, kSeekStart, nullptr);
    if (FAILED(hr)) {
        *length = 0;
        PROTOCOL_ERROR(hr, u"Can not Seek");
        return RULES_E_INTERNAL;
    }
    ULONG count = 0;
    hr = m_stream->Read(m_handle, buffer, *length, &count);
    if (FAILED(hr)) {
        *length = 0;
        PROTOCOL_ERROR(hr, u"Can not read stream");
        return RULES_E_INTERNAL;
    }
    // A store never gives more than was asked; do not count what it did not give.
    *length = std::min(count, *length);
    // Advances by what the store delivered, so after a short read the next call continues at the
    // first byte not given out.
    m_read += *length;
    return S_OK;
}

DWORD FtpParser::GetState()
{
    CCritSectionLock lock(m_lock);
    return m_state;
}

// Affects reading only: Write still accepts blocks while the bit is set, and they count as
// available once it is cleared.
void FtpParser::SetHolding(bool holding)
{
    CCritSectionLock lock(m_lock);
    if (holding) m_state |= StateHolding;
    else m_state &= ~StateHolding;
}

GUID FtpParser::ObjectID()
{
    CCritSectionLock lock(m_lock);
    return m_objectID;
}

// May be called repeatedly, or without Init. The handle is closed before the object is deleted,
// and the store is released last because both steps need it. Failures are only traced, so the
// reset below always completes.
void FtpParser::Close()
{
    CCritSectionLock lock(m_lock);
    if (m_store) {
        if (m_handle != 0) {
            const HRESULT hr = m_store->closeObject(&m_handle);
            if (FAILED(hr)) PROTOCOL_ERROR(hr);
        }
        if (m_created) {
            const HRESULT hr = m_store->deleteObject(m_objectID);
            if (FAILED(hr)) PROTOCOL_ERROR(hr);
        }
        m_created = false;
        m_handle = 0;
        m_objectID = GUID_NULL;
        m_store.Release();
    }
    m_stream.Release();
    m_written = 0;
    m_read = 0;
    m_threshold = 0;
    m_state = 0;
}
