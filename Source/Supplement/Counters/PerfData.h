// The records of the performance-data format that Collect writes. Name and
// help "pointers" are 32-bit fields that are always 0, so the layouts are the
// same in every process.
#pragma once

#include <cstddef>
#include <cstdint>

namespace counters {

constexpr uint32_t kDetailNovice = 100;
constexpr int32_t kNoInstances = -1;

struct PerfObjectTypeT {
    uint32_t totalByteLength;
    uint32_t definitionLength;
    uint32_t headerLength;
    uint32_t objectNameTitleIndex;
    uint32_t objectNameTitle;
    uint32_t objectHelpTitleIndex;
    uint32_t objectHelpTitle;
    uint32_t detailLevel;
    uint32_t numCounters;
    int32_t defaultCounter;
    int32_t numInstances;
    uint32_t codePage;
    int64_t perfTime;
    int64_t perfFreq;
};
static_assert(sizeof(PerfObjectTypeT) == 64);
static_assert(offsetof(PerfObjectTypeT, perfTime) == 48);

struct PerfCounterDefinitionT {
    uint32_t byteLength;
    uint32_t counterNameTitleIndex;
    uint32_t counterNameTitle;
    uint32_t counterHelpTitleIndex;
    uint32_t counterHelpTitle;
    int32_t defaultScale;
    uint32_t detailLevel;
    uint32_t counterType;
    uint32_t counterSize;
    uint32_t counterOffset;
};
static_assert(sizeof(PerfCounterDefinitionT) == 40);

struct PerfCounterBlockT {
    uint32_t byteLength;
};

}  // namespace counters
