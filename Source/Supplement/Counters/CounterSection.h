// The block of counter slots that every process loading the counter library
// shares: four arrays of 64 entries, addressed by slot 1..64.
#pragma once

#include <cstdint>

#include "Platform/Base/Types.h"

namespace counters {

constexpr DWORD kSlotCount = 64;

struct CounterSectionT {
    int32_t scale[kSlotCount];
    uint32_t counter[kSlotCount];
    uint64_t counter64[kSlotCount];
    uint32_t sign[kSlotCount];
};
static_assert(sizeof(CounterSectionT) == 1280);

inline bool ValidSlot(DWORD slot) { return slot >= 1 && slot <= kSlotCount; }

// The mapping of the section for this process. The section is a file-backed
// shared mapping under the machine root (so that machine roots never share
// counters), zero when first created, and emptied when the last process that
// mapped it unmaps it, as a shared data section is lost with its last user.
class CCounterSection {
public:
    static CCounterSection& Instance();
    // Null when the section could not be mapped: every access then fails.
    CounterSectionT* Data() const { return data_; }

    CCounterSection(const CCounterSection&) = delete;
    CCounterSection& operator=(const CCounterSection&) = delete;

private:
    CCounterSection();
    ~CCounterSection();

    CounterSectionT* data_ = nullptr;
    int fd_ = -1;
    int usersFd_ = -1;
    int guardFd_ = -1;
};

}  // namespace counters
