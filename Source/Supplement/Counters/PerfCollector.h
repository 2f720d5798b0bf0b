// The extensible-counter provider: Open, Collect and Close as the performance
// library calls them.
#pragma once

#include <vector>

#include "Platform/Base/Types.h"

namespace counters {

// The library's own performance key under HKLM.
inline constexpr const char16_t* kPerformanceKey =
    u"SYSTEM\\CurrentControlSet\\Services\\Anti-Virus VN for MS ISA\\Performance";
inline constexpr const char16_t* kServiceKey = u"SYSTEM\\CurrentControlSet\\Services\\Anti-Virus VN for MS ISA";

class CPerfCollector {
public:
    static CPerfCollector& Instance();

    DWORD Open();
    DWORD Collect(LPCWSTR valueName, LPVOID* data, LPDWORD totalBytes, LPDWORD objectCount);

private:
    // Table rows (1..21) that a query selects, in the order selected.
    std::vector<int> Select(LPCWSTR valueName) const;
    void Write(BYTE* out, const std::vector<int>& rows, DWORD total, DWORD blockSize) const;

    DWORD firstCounter_ = 0;
    DWORD lastCounter_ = 0;
    DWORD firstHelp_ = 0;
    DWORD lastHelp_ = 0;
};

}  // namespace counters
