// A performance-name value ("Counter" or "Help"): pairs of an index written as
// decimal text and a name, stored as a REG_MULTI_SZ.
#pragma once

#include <string>
#include <vector>

#include "Platform/Base/Types.h"

namespace counters {

class CPerfNameList {
public:
    // From the value's bytes; a missing final terminator is tolerated.
    static CPerfNameList FromBytes(const std::vector<BYTE>& bytes);
    // Each string with its terminator, then the final empty string.
    std::vector<BYTE> ToBytes() const;

    void Append(DWORD index, const std::u16string& text);
    // Drops every pair whose index lies within first..last; other pairs keep
    // their order. A string that is not a number keeps its pair.
    void RemoveRange(DWORD first, DWORD last);

    const std::vector<std::u16string>& Strings() const { return strings_; }

private:
    std::vector<std::u16string> strings_;
};

}  // namespace counters
