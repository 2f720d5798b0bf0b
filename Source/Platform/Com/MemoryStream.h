// A stream in memory (CreateStreamOnHGlobal). It may carry a marshalled
// interface reference, which it drops when released unread. Internal to the
// platform.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "Platform/Com/GlobalBlock.h"
#include "Platform/Com/Stream.h"

namespace platform {

class MemoryStream final : public IStream {
public:
    // A stream over a new block of its own.
    MemoryStream();
    // A stream over a global memory block; freed with the stream when `freeOnRelease`.
    MemoryStream(std::shared_ptr<GlobalBlock> block, HGLOBAL handle, bool freeOnRelease);

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT Read(void* buffer, ULONG bytes, ULONG* read) override;
    HRESULT Write(const void* buffer, ULONG bytes, ULONG* written) override;
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;
    HRESULT SetSize(ULARGE_INTEGER newSize) override;
    HRESULT CopyTo(IStream* target, ULARGE_INTEGER bytes, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override;
    HRESULT Commit(DWORD flags) override;
    HRESULT Revert() override;
    HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER bytes, DWORD lockType) override;
    HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER bytes, DWORD lockType) override;
    HRESULT Stat(STATSTG* stat, DWORD flags) override;
    HRESULT Clone(IStream** clone) override;

    // The marshalled reference this stream carries (see InterThreadMarshal).
    void CarryMarshal(uint64_t id) { marshalId_ = id; }
    // The block's handle (made when the stream had none).
    HGLOBAL Handle();

private:
    ~MemoryStream();

    // Whether the block may grow to `size` (a locked block's bytes may not move).
    bool CanHold(size_t size) const;

    std::atomic<ULONG> references_{1};
    // The block's lock guards the bytes and the position.
    std::shared_ptr<GlobalBlock> block_;
    HGLOBAL handle_ = nullptr;
    bool freeOnRelease_ = false;
    size_t position_ = 0;
    uint64_t marshalId_ = 0;
};

// Drops a marshalled reference that was never unmarshalled.
void ReleaseMarshalledReference(uint64_t id);

}  // namespace platform
