// The counter sink: the exports that writers call to store values into the
// shared section. No lock: each stores or loads one aligned value.
#include <atomic>

#include "CounterSection.h"
#include "Platform/Base/Errors.h"

using counters::CCounterSection;
using counters::ValidSlot;

namespace {

template <class T>
HRESULT Store(T (counters::CounterSectionT::*array)[counters::kSlotCount], DWORD slot, T value)
{
    counters::CounterSectionT* section = CCounterSection::Instance().Data();
    if (!ValidSlot(slot) || section == nullptr) return E_FAIL;
    std::atomic_ref<T>((section->*array)[slot - 1]).store(value, std::memory_order_relaxed);
    return S_OK;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) HRESULT SetCounter(DWORD slot, DWORD value)
{
    return Store(&counters::CounterSectionT::counter, slot, static_cast<uint32_t>(value));
}

// One aligned 64-bit store: a reader never sees halves of two stores here.
__attribute__((visibility("default"))) HRESULT SetCounter64(DWORD slot, ULONGLONG value)
{
    return Store(&counters::CounterSectionT::counter64, slot, static_cast<uint64_t>(value));
}

__attribute__((visibility("default"))) HRESULT SetScale(DWORD slot, LONG value)
{
    return Store(&counters::CounterSectionT::scale, slot, static_cast<int32_t>(value));
}

__attribute__((visibility("default"))) HRESULT SetSign(DWORD slot, DWORD value)
{
    return Store(&counters::CounterSectionT::sign, slot, static_cast<uint32_t>(value));
}

__attribute__((visibility("default"))) HRESULT GetSign(DWORD slot, DWORD* out)
{
    counters::CounterSectionT* section = CCounterSection::Instance().Data();
    if (!ValidSlot(slot) || out == nullptr || section == nullptr) return E_FAIL;
    *out = std::atomic_ref<uint32_t>(section->sign[slot - 1]).load(std::memory_order_relaxed);
    return S_OK;
}

}  // extern "C"
