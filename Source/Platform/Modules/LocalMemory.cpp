// LocalAlloc and LocalFree: fixed blocks from the C heap (no moveable memory).
#include <cstdlib>
#include <cstring>

#include "Platform/Base/LastError.h"
#include "Platform/Modules/Modules.h"

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes)
{
    void* memory = (flags & LMEM_ZEROINIT) ? std::calloc(bytes ? bytes : 1, 1) : std::malloc(bytes ? bytes : 1);
    if (!memory) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return memory;
}

HLOCAL LocalFree(HLOCAL memory)
{
    std::free(memory);
    return nullptr;
}
