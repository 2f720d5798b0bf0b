// Task memory: the C heap, counted so that tests can check for leaks.
#include <atomic>
#include <cstdlib>

#include "Platform/Com/ComApi.h"

namespace {
std::atomic<long> g_liveBlocks{0};
}

LPVOID CoTaskMemAlloc(SIZE_T bytes)
{
    void* block = std::malloc(bytes ? bytes : 1);
    if (block) ++g_liveBlocks;
    return block;
}

LPVOID CoTaskMemRealloc(LPVOID block, SIZE_T bytes)
{
    if (!block) return CoTaskMemAlloc(bytes);
    if (bytes == 0) {
        CoTaskMemFree(block);
        return nullptr;
    }
    return std::realloc(block, bytes);
}

void CoTaskMemFree(LPVOID block)
{
    if (!block) return;
    std::free(block);
    --g_liveBlocks;
}

long platform::LiveTaskMemBlocks() { return g_liveBlocks.load(); }
