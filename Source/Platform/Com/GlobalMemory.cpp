/*
 * Keeps global memory blocks in a process-wide table and implements the handle functions on top of
 * it. A handle is a table key, not an address: each function looks it up, and those that work on
 * the content then take the block's own lock, after the table's lock has been let go. Lookups
 * return shared ownership, so a block freed by one thread lives on until others using it are done.
 * ReleaseStgMedium relies on the same functions for media that hold a block.
 */
#include "Platform/Com/GlobalMemory.h"

#include <cstring>
#include <unordered_map>

#include "Platform/Base/Errors.h"
#include "Platform/Base/LastError.h"
#include "Platform/Com/GlobalBlock.h"

namespace platform {
namespace {

// Blocks are memory of this process: anything past this is a caller's mistake.
constexpr SIZE_T kMaxBlockBytes = SIZE_T(1) << 31;

// The two maps mirror each other and change together under lock. The raw pointers in handles stay
// valid because blocks shares ownership of the same objects.
struct BlockTable {
    std::mutex lock;
    std::unordered_map<uintptr_t, std::shared_ptr<GlobalBlock>> blocks;
    std::unordered_map<const GlobalBlock*, uintptr_t> handles;
    uintptr_t next = 0x60000000;
};

BlockTable& Blocks()
{
    static auto* table = new BlockTable();
    return *table;
}

}  // namespace

// Values that are not in the table, such as null or a freed handle, give null.
std::shared_ptr<GlobalBlock> FindGlobalBlock(HGLOBAL handle)
{
    BlockTable& table = Blocks();
    std::lock_guard<std::mutex> guard(table.lock);
    const auto it = table.blocks.find(reinterpret_cast<uintptr_t>(handle));
    return it == table.blocks.end() ? nullptr : it->second;
}

// Asking again for a block still in the table returns the same handle; only the first call adds
// it.
HGLOBAL HandleOfGlobalBlock(const std::shared_ptr<GlobalBlock>& block)
{
    BlockTable& table = Blocks();
    std::lock_guard<std::mutex> guard(table.lock);
    const auto it = table.handles.find(block.get());
    if (it != table.handles.end()) return reinterpret_cast<HGLOBAL>(it->second);
    const uintptr_t handle = table.next;
    // The counter only moves forward, so a freed handle does not come to name a newer block. The
    // first two handles are 0x60000000 and 0x60000008.
    table.next += 8;
    table.blocks.emplace(handle, block);
    table.handles.emplace(block.get(), handle);
    return reinterpret_cast<HGLOBAL>(handle);
}

size_t LiveGlobalBlockCount()
{
    BlockTable& table = Blocks();
    std::lock_guard<std::mutex> guard(table.lock);
    return table.blocks.size();
}

}  // namespace platform

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes)
{
    // The limit itself is allowed: 2^31 bytes pass, one more fails.
    if (bytes > platform::kMaxBlockBytes) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto block = std::make_shared<platform::GlobalBlock>();
    block->flags = flags;
    block->bytes.resize(bytes);  // zeroed whether or not GMEM_ZEROINIT asks
    return platform::HandleOfGlobalBlock(block);
}

HGLOBAL GlobalReAlloc(HGLOBAL handle, SIZE_T bytes, UINT flags)
{
    const auto block = platform::FindGlobalBlock(handle);
    if (!block || bytes > platform::kMaxBlockBytes) {
        SetLastError(block ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_HANDLE);
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(block->lock);
    // In this mode the size argument is ignored, and the bytes stay as they are.
    if (flags & GMEM_MODIFY) return handle;
    // A locked block's bytes may not move.
    if (block->locks > 0 && bytes > block->bytes.capacity()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Within the capacity the vector does not move its bytes: a locked block with capacity 100 can
    // shrink to 40 and grow back to 100 under a live pointer. Bytes added are zero.
    block->bytes.resize(bytes);
    return handle;
}

HGLOBAL GlobalFree(HGLOBAL handle)
{
    auto& table = platform::Blocks();
    std::lock_guard<std::mutex> guard(table.lock);
    const auto it = table.blocks.find(reinterpret_cast<uintptr_t>(handle));
    if (it == table.blocks.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        // Returning the handle itself is the sign of failure.
        return handle;
    }
    // Must come before the next erase, which invalidates the iterator that supplies this key.
    table.handles.erase(it->second.get());
    table.blocks.erase(it);
    return nullptr;
}

LPVOID GlobalLock(HGLOBAL handle)
{
    const auto block = platform::FindGlobalBlock(handle);
    if (!block) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(block->lock);
    // Locks nest, so each needs its own GlobalUnlock.
    ++block->locks;
    // A block of no bytes still gives a pointer, as a zero-sized allocation does.
    if (block->bytes.capacity() == 0) block->bytes.reserve(1);
    return block->bytes.data();
}

BOOL GlobalUnlock(HGLOBAL handle)
{
    const auto block = platform::FindGlobalBlock(handle);
    if (!block) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(block->lock);
    if (block->locks > 0) --block->locks;
    // FALSE means both failure and the last unlock; the error code tells them apart. After two
    // locks, the first unlock returns TRUE and the second FALSE with ERROR_SUCCESS.
    SetLastError(ERROR_SUCCESS);
    return block->locks > 0 ? TRUE : FALSE;
}

SIZE_T GlobalSize(HGLOBAL handle)
{
    const auto block = platform::FindGlobalBlock(handle);
    // An unknown handle looks the same as an empty block.
    if (!block) return 0;
    std::lock_guard<std::mutex> guard(block->lock);
    return block->bytes.size();
}

#include "Platform/Com/DataObject.h"

void ReleaseStgMedium(LPSTGMEDIUM medium)
{
    if (!medium) return;
    // The provider kept ownership of the content, so the block or stream must not be freed here as
    // well.
    if (medium->pUnkForRelease) {
        medium->pUnkForRelease->Release();
    } else if (medium->tymed == TYMED_HGLOBAL && medium->hGlobal) {
        GlobalFree(medium->hGlobal);
    } else if (medium->tymed == TYMED_ISTREAM && medium->pstm) {
        medium->pstm->Release();
    }
    // Emptying the medium makes a second call do nothing.
    medium->tymed = TYMED_NULL;
    medium->hGlobal = nullptr;
    medium->pUnkForRelease = nullptr;
}
