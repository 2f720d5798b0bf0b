// A stream in memory (CreateStreamOnHGlobal). It may carry a marshalled
// interface reference, which it drops when released unread. Internal to the
// platform.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "Platform/Com/Stream.h"

namespace platform {

class MemoryStream final : public IStream {
public:
    MemoryStream() = default;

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

private:
    ~MemoryStream();

    std::atomic<ULONG> references_{1};
    std::mutex lock_;
    std::vector<BYTE> data_;
    size_t position_ = 0;
    uint64_t marshalId_ = 0;
};

// Drops a marshalled reference that was never unmarshalled.
void ReleaseMarshalledReference(uint64_t id);

}  // namespace platform
