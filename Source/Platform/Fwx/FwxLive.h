// Counts of the host's live objects, for tests that end by checking that a
// stopped host left nothing behind.
#pragma once

#include <atomic>

namespace fwx {

struct LiveCounts {
    std::atomic<long> buffers{0};
    std::atomic<long> sockets{0};
    std::atomic<long> overlapped{0};
    std::atomic<long> connections{0};
    std::atomic<long> sessions{0};
    std::atomic<long> actions{0};
};

LiveCounts& Live();

// Adds one on construction and takes it away on destruction.
class LiveCount {
public:
    explicit LiveCount(std::atomic<long>& count) : count_(count) { ++count_; }
    ~LiveCount() { --count_; }
    LiveCount(const LiveCount&) = delete;
    LiveCount& operator=(const LiveCount&) = delete;

private:
    std::atomic<long>& count_;
};

}  // namespace fwx
