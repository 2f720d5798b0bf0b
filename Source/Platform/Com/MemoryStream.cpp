/*
 * Implements an IStream over a shared, growable block of bytes, and the global functions that
 * create such a stream and hand out its HGLOBAL. Reads, writes, seeks and copies take the block's
 * lock, then work at the stream's own position. Clones share the block but not the position, so
 * bytes written through one are seen by the others. The count starts at one for the creator, and
 * the last Release deletes the stream, dropping a marshalled reference it still carries and
 * freeing the handle if it was told to.
 */
#include "Platform/Com/MemoryStream.h"

#include "Platform/Com/GlobalMemory.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace platform {

// Streams are data in memory: anything past this is a caller's mistake.
constexpr uint64_t kMaxStreamBytes = uint64_t(1) << 31;

MemoryStream::MemoryStream() : block_(std::make_shared<GlobalBlock>()) {}

MemoryStream::MemoryStream(std::shared_ptr<GlobalBlock> block, HGLOBAL handle, bool freeOnRelease)
    : block_(std::move(block)), handle_(handle), freeOnRelease_(freeOnRelease)
{
}

MemoryStream::~MemoryStream()
{
    // Zero means that no marshalled reference is carried.
    if (marshalId_) ReleaseMarshalledReference(marshalId_);
    if (freeOnRelease_ && handle_) GlobalFree(handle_);
}

HGLOBAL MemoryStream::Handle()
{
    if (!handle_) handle_ = HandleOfGlobalBlock(block_);
    return handle_;
}

// Call with the block's lock held, as Write and SetSize do. Resizing a vector within its capacity
// does not move its bytes, so a locked block of 100 bytes with a capacity of 128 may still grow to
// 128, but not to 129.
bool MemoryStream::CanHold(size_t size) const
{
    return block_->locks == 0 || size <= block_->bytes.capacity();
}

HRESULT MemoryStream::QueryInterface(REFIID iid, void** object)
{
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_ISequentialStream && iid != IID_IStream) return E_NOINTERFACE;
    *object = static_cast<IStream*>(this);
    AddRef();
    return S_OK;
}

ULONG MemoryStream::AddRef() { return ++references_; }

ULONG MemoryStream::Release()
{
    // The result is kept in a local because the members are gone after the delete.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
}

HRESULT MemoryStream::Read(void* buffer, ULONG bytes, ULONG* read)
{
    if (!buffer && bytes) return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> guard(block_->lock);
    const std::vector<BYTE>& data = block_->bytes;
    // Seek may leave the position past the end, which reads as nothing available. With 10 bytes,
    // position 8 and a request for 5, count is 2, the position becomes 10 and the result is
    // S_FALSE.
    const size_t available = position_ < data.size() ? data.size() - position_ : 0;
    const size_t count = std::min<size_t>(bytes, available);
    if (count) std::memcpy(buffer, data.data() + position_, count);
    position_ += count;
    if (read) *read = static_cast<ULONG>(count);
    return count == bytes ? S_OK : S_FALSE;
}

HRESULT MemoryStream::Write(const void* buffer, ULONG bytes, ULONG* written)
{
    if (!buffer && bytes) return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> guard(block_->lock);
    std::vector<BYTE>& data = block_->bytes;
    // Both limits are checked before anything changes, so a refused write leaves the bytes and the
    // position as they were.
    if (position_ + bytes > kMaxStreamBytes || !CanHold(position_ + bytes)) return STG_E_MEDIUMFULL;
    // Writing past the end fills the gap with zeros: 3 bytes at position 6 of a 4-byte block make
    // it 9 bytes long, with bytes 4 and 5 zero.
    if (position_ + bytes > data.size()) data.resize(position_ + bytes);
    if (bytes) std::memcpy(data.data() + position_, buffer, bytes);
    position_ += bytes;
    if (written) *written = bytes;
    return S_OK;
}

HRESULT MemoryStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition)
{
    std::lock_guard<std::mutex> guard(block_->lock);
    int64_t base = 0;
    switch (origin) {
    case STREAM_SEEK_SET: base = 0; break;
    case STREAM_SEEK_CUR: base = static_cast<int64_t>(position_); break;
    case STREAM_SEEK_END: base = static_cast<int64_t>(block_->bytes.size()); break;
    default: return STG_E_INVALIDFUNCTION;
    }
    const int64_t target = base + move.QuadPart;
    // A target past the end is accepted and does not grow the block; only a later Write does.
    if (target < 0 || static_cast<uint64_t>(target) > kMaxStreamBytes) return STG_E_INVALIDFUNCTION;
    position_ = static_cast<size_t>(target);
    if (newPosition) newPosition->QuadPart = position_;
    return S_OK;
}

HRESULT MemoryStream::SetSize(ULARGE_INTEGER newSize)
{
    // Compared in 64 bits, before the casts to size_t below. The position is not moved, even when
    // the block shrinks below it.
    if (newSize.QuadPart > kMaxStreamBytes) return STG_E_MEDIUMFULL;
    std::lock_guard<std::mutex> guard(block_->lock);
    if (!CanHold(static_cast<size_t>(newSize.QuadPart))) return STG_E_MEDIUMFULL;
    block_->bytes.resize(static_cast<size_t>(newSize.QuadPart));
    return S_OK;
}

HRESULT MemoryStream::CopyTo(IStream* target, ULARGE_INTEGER bytes, ULARGE_INTEGER* read, ULARGE_INTEGER* written)
{
    if (!target) return STG_E_INVALIDPOINTER;
    // The bytes are copied out under the lock and written after it is released: the target may be
    // a clone on the same block, and its Write would then wait for this same mutex forever.
    std::vector<BYTE> chunk;
    {
        std::lock_guard<std::mutex> guard(block_->lock);
        const std::vector<BYTE>& data = block_->bytes;
        const size_t available = position_ < data.size() ? data.size() - position_ : 0;
        const size_t count = static_cast<size_t>(std::min<ULONGLONG>(bytes.QuadPart, available));
        chunk.assign(data.begin() + static_cast<ptrdiff_t>(position_),
                     data.begin() + static_cast<ptrdiff_t>(position_ + count));
        position_ += count;
    }
    ULONG done = 0;
    const HRESULT hr = target->Write(chunk.data(), static_cast<ULONG>(chunk.size()), &done);
    // The position has already moved by the bytes taken, whatever the target's Write returned.
    if (read) read->QuadPart = chunk.size();
    if (written) written->QuadPart = done;
    return hr;
}

// Writes go straight to the block, so there is nothing to flush.
HRESULT MemoryStream::Commit(DWORD) { return S_OK; }
HRESULT MemoryStream::Revert() { return S_OK; }
HRESULT MemoryStream::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return STG_E_INVALIDFUNCTION; }
HRESULT MemoryStream::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return STG_E_INVALIDFUNCTION; }

HRESULT MemoryStream::Stat(STATSTG* stat, DWORD)
{
    if (!stat) return STG_E_INVALIDPOINTER;
    // Fields other than the type and size stay zero, so the caller gets no name to free, whatever
    // the flags ask for.
    std::memset(stat, 0, sizeof *stat);
    std::lock_guard<std::mutex> guard(block_->lock);
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = block_->bytes.size();
    return S_OK;
}

HRESULT MemoryStream::Clone(IStream** clone)
{
    if (!clone) return STG_E_INVALIDPOINTER;
    // A clone shares the bytes and has a position of its own.
    auto* copy = new MemoryStream(block_, handle_, false);
    {
        // The position is read under the lock because another thread may be seeking or reading on
        // this stream.
        std::lock_guard<std::mutex> guard(block_->lock);
        copy->position_ = position_;
    }
    *clone = copy;
    return S_OK;
}

}  // namespace platform

HRESULT CreateStreamOnHGlobal(HGLOBAL global, BOOL deleteOnRelease, LPSTREAM* stream)
{
    if (!stream) return E_INVALIDARG;
    *stream = nullptr;
    if (!global) {
        auto* created = new platform::MemoryStream;
        // A stream's own block goes with it unless a caller asked to keep it.
        if (!deleteOnRelease) created->Handle();
        *stream = created;
        return S_OK;
    }
    // An existing block is used in place, from position 0 and with its current bytes; a handle
    // that has no known block is refused.
    auto block = platform::FindGlobalBlock(global);
    if (!block) return E_INVALIDARG;
    *stream = new platform::MemoryStream(std::move(block), global, deleteOnRelease != FALSE);
    return S_OK;
}

HRESULT GetHGlobalFromStream(LPSTREAM stream, HGLOBAL* block)
{
    if (!stream || !block) return E_INVALIDARG;
    *block = static_cast<platform::MemoryStream*>(stream)->Handle();
    return S_OK;
}
