// The class library's live-object count.
#include <atomic>

#include "Platform/Com/ComApi.h"

namespace {
std::atomic<long> g_liveObjects{0};
}

// A negative delta counts objects going away; the atomic add needs no lock.
void platform::AdjustLiveComObjects(long delta) { g_liveObjects += delta; }

long platform::LiveComObjectCount() { return g_liveObjects.load(); }
