#include "Platform/Base/Bstr.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "Platform/Base/Strings.h"

namespace {

// The count of live strings, kept per thread rather than in one word that
// every thread of the process would write: a thread counts in a stripe of
// its own (several share one only beyond kStripes threads), so that strings
// made and freed on many threads at once do not contend for one cache line.
// A string may be freed on another thread than made it: only the sum of the
// stripes means anything.
constexpr unsigned kStripes = 64;
struct alignas(64) Stripe {
    std::atomic<long> live{0};
};
Stripe gStripes[kStripes];
std::atomic<unsigned> gNextStripe{0};
// Trivially destructible, so that no destructor is registered for a thread.
thread_local unsigned tStripe = kStripes;

std::atomic<long>& LiveCount()
{
    if (tStripe == kStripes) tStripe = gNextStripe.fetch_add(1, std::memory_order_relaxed) % kStripes;
    return gStripes[tStripe].live;
}

uint32_t* Header(BSTR text) { return reinterpret_cast<uint32_t*>(text) - 1; }

BSTR AllocateBytes(const void* data, size_t bytes)
{
    if (bytes > 0x7FFFFFF0u) return nullptr;
    // Header, the bytes, and two zero bytes (plus one for an odd byte length).
    auto* block = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) + bytes + 3));
    if (block == nullptr) return nullptr;
    block[0] = static_cast<uint32_t>(bytes);
    auto* payload = reinterpret_cast<char*>(block + 1);
    if (data != nullptr) {
        std::memcpy(payload, data, bytes);
    } else {
        std::memset(payload, 0, bytes);
    }
    std::memset(payload + bytes, 0, 3);
    LiveCount().fetch_add(1, std::memory_order_relaxed);
    return reinterpret_cast<BSTR>(payload);
}

}  // namespace

BSTR SysAllocString(const OLECHAR* text)
{
    if (text == nullptr) return nullptr;
    return AllocateBytes(text, platform::WideLength(text) * sizeof(OLECHAR));
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT chars)
{
    return AllocateBytes(text, static_cast<size_t>(chars) * sizeof(OLECHAR));
}

BSTR SysAllocStringByteLen(LPCSTR bytes, UINT length) { return AllocateBytes(bytes, length); }

INT SysReAllocString(BSTR* target, const OLECHAR* text)
{
    return SysReAllocStringLen(target, text, static_cast<UINT>(platform::WideLength(text)));
}

INT SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT chars)
{
    if (target == nullptr) return FALSE;
    BSTR copy = SysAllocStringLen(text, chars);
    if (copy == nullptr) return FALSE;
    SysFreeString(*target);
    *target = copy;
    return TRUE;
}

void SysFreeString(BSTR text)
{
    if (text == nullptr) return;
    LiveCount().fetch_sub(1, std::memory_order_relaxed);
    std::free(Header(text));
}

UINT SysStringLen(BSTR text) { return text == nullptr ? 0 : Header(text)[0] / sizeof(OLECHAR); }

UINT SysStringByteLen(BSTR text) { return text == nullptr ? 0 : Header(text)[0]; }

namespace platform {
long LiveBstrCount()
{
    long live = 0;
    for (const Stripe& stripe : gStripes) live += stripe.live.load(std::memory_order_relaxed);
    return live;
}
}
