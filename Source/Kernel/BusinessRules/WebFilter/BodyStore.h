// The body of the held response, kept in an object of the object store so
// that the scanner can scan it as a file. Writing appends at a position of
// its own and reading goes on from another, so delivery and storing can
// interleave; positions are 64-bit. The object type is told from the body's
// first bytes once six of them are stored (the longest signature), or from
// the whole body when it is shorter.
#pragma once

#include "Interfaces/Common.h"
#include "Interfaces/Vault.h"
#include "Platform/Windows.h"

class BodyStore {
public:
    static constexpr ULONG kTypeBytes = 6;
    BodyStore() = default;
    ~BodyStore() { reset(); }
    BodyStore(const BodyStore&) = delete;
    BodyStore& operator=(const BodyStore&) = delete;

    // E_UNEXPECTED for a null store or when one is attached already.
    HRESULT attachStore(IObjectStore* store);
    // Stores bytes and watches the first of them for the type. Length 0 still
    // creates and opens the object.
    HRESULT appendFirst(const BYTE* data, ULONG length);
    HRESULT write(const BYTE* data, ULONG length);
    // Reads on from the read position; *size 0 at the end.
    HRESULT read(BYTE* buffer, ULONG* size);
    // Lets go of the object (it stays in the store) so the scanner can open it.
    HRESULT close();
    // The body is complete: a body shorter than kTypeBytes gets its type now.
    void endOfBody();
    // After a cure: the object's length again (only before any body byte was read).
    HRESULT refreshLength();
    // Closes, deletes the object and drops the store.
    void reset();

    bool typeKnown() const { return typeDetected_; }
    ObjectTypeT type() const { return typeDetected_ ? type_ : otypeUnknown; }
    const GUID& objectId() const { return objectId_; }
    ULONGLONG written() const { return writePosition_; }
    ULONGLONG readPosition() const { return readPosition_; }

private:
    HRESULT ensureOpen();
    void detect(ULONG length);

    CComPtr<IObjectStore> store_;
    CComPtr<IStream4Store> stream_;
    ULONGLONG writePosition_ = 0;
    ULONGLONG readPosition_ = 0;
    GUID objectId_{};
    ULONG handle_ = 0;
    bool typeDetected_ = false;
    ObjectTypeT type_ = otypeUnknown;
    BYTE first_[kTypeBytes] = {};
    ULONG firstCount_ = 0;
};
