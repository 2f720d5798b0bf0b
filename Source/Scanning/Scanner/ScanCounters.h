// The scanner's performance counters: its own ten counters and byte total,
// written to the counter library's slots when its exports are bound.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "Common/CounterLibrary.h"
#include "Platform/Windows.h"

namespace scanner {

// The slots that the scanner writes.
enum CounterSlot : DWORD {
    slotScanned = 1,
    slotClean = 2,
    slotCured = 3,
    slotSuspicious = 4,
    slotNotScanned = 5,
    slotCorrupted = 6,
    slotCancelled = 7,
    slotInfected = 9,
    slotQueueLength = 10,
};

class CScanCounters {
public:
    using SetCounterFn = HRESULT (*)(DWORD, DWORD);
    using SetCounter64Fn = HRESULT (*)(DWORD, ULONGLONG);

    // Binds the counter library and clears every slot of each resolved export.
    CScanCounters();
    // Writes through the given exports instead of the library's (tests).
    CScanCounters(SetCounterFn setCounter, SetCounter64Fn setCounter64);
    CScanCounters(const CScanCounters&) = delete;
    CScanCounters& operator=(const CScanCounters&) = delete;

    // Counts one object in slot 1..9 (nothing when SetCounter is unbound).
    void Count(DWORD slot);
    // The pending count (slot 10) is always kept: the queue limit needs it.
    LONG PendingIncrement();
    LONG PendingDecrement();
    LONG Pending() const;
    // Adds to the byte total; writes the kilobytes to the 64-bit slot 1.
    void AddBytes(ULONGLONG bytes);
    void WriteKilobytes();
    ULONGLONG Bytes() const;
    LONG Value(DWORD slot) const;
    // Drops the library binding (the destructor of the manager).
    void Unbind();

private:
    static constexpr uint32_t kKilobytesMark = 1u << slotQueueLength;
    static constexpr uint32_t Mark(DWORD slot) { return 1u << (slot - 1); }

    void ClearSlots();
    void Publish(uint32_t marks);
    void Store(uint32_t marks) const;

    std::unique_ptr<CCounterLibrary> library_;
    SetCounterFn setCounter_ = nullptr;
    SetCounter64Fn setCounter64_ = nullptr;
    LONG counters_[10] = {};
    ULONGLONG bytes_ = 0;
    // The slots changed since they were last stored, and whether a thread is
    // storing them now (see Publish).
    std::atomic<uint32_t> marked_{0};
    std::atomic<bool> publishing_{false};
};

}  // namespace scanner
