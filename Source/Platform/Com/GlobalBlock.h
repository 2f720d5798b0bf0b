// The storage of global memory blocks and of memory streams. Internal to the
// platform.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "Platform/Base/Types.h"

namespace platform {

struct GlobalBlock {
    std::mutex lock;
    std::vector<BYTE> bytes;
    int locks = 0;
    UINT flags = 0;
};

// The block an HGLOBAL names; null for anything else.
std::shared_ptr<GlobalBlock> FindGlobalBlock(HGLOBAL handle);
// The handle of a block (made, and added to the table, when it has none).
HGLOBAL HandleOfGlobalBlock(const std::shared_ptr<GlobalBlock>& block);

}  // namespace platform
