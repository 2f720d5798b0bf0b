// What a test must give back to the platform: its live handles, COM objects,
// BSTRs, task-memory blocks and exported objects. PlatformTest takes these
// counts when a test starts and checks them when it ends, so every test that
// uses the fixture catches its own leaks.
#pragma once

#include <chrono>
#include <string>

namespace testsupport {

struct LiveObjects {
    long handles = 0;
    long comObjects = 0;
    long bstrs = 0;
    long taskMemory = 0;
    long exported = 0;

    static LiveObjects Now();
    bool operator==(const LiveObjects&) const = default;
    // "2 handles, 1 COM object more than at the start"; empty when equal.
    std::string DifferenceFrom(const LiveObjects& start) const;
};

// Waits (bounded: threads and connections may still be letting go) until the
// counts are those of `start`, unloading the servers that nothing uses any
// more, and reports each difference as a failure of the running test. True
// when they came back.
bool ExpectLiveObjectsBack(const LiveObjects& start,
                           std::chrono::milliseconds patience = std::chrono::seconds(5));

}  // namespace testsupport
