// Memory for one parser's records and body objects. A pipelined connection
// makes and lets go of several of them for each message, nearly always of
// the same few sizes: each size class keeps what was given back in a list of
// its own, filled from blocks of the heap, so that taking and giving back
// costs a few instructions. The blocks go back to the heap on release() and
// when the pool is destroyed; larger or more strictly aligned requests go to
// the heap directly.
#pragma once

#include <cstddef>
#include <memory>
#include <memory_resource>
#include <vector>

class HttpRecordPool : public std::pmr::memory_resource {
public:
    HttpRecordPool() = default;
    ~HttpRecordPool() override { release(); }
    HttpRecordPool(const HttpRecordPool&) = delete;
    HttpRecordPool& operator=(const HttpRecordPool&) = delete;

    // Every block back to the heap: nothing made from the pool may live.
    void release();
    // Bytes of the blocks held.
    size_t held() const { return blocks_.size() * kBlock; }

private:
    static constexpr size_t kGrain = 64;     // size classes are multiples of this
    static constexpr size_t kClasses = 16;   // up to 1 KiB
    static constexpr size_t kBlock = 16 * 1024;

    struct Free {
        Free* next;
    };

    void* do_allocate(size_t bytes, size_t alignment) override;
    void do_deallocate(void* p, size_t bytes, size_t alignment) override;
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

    static bool pooled(size_t bytes, size_t alignment)
    {
        return bytes <= kGrain * kClasses && alignment <= alignof(std::max_align_t);
    }
    static size_t classOf(size_t bytes) { return bytes == 0 ? 0 : (bytes - 1) / kGrain; }

    Free* free_[kClasses] = {};
    // The unused end of the last block.
    std::byte* next_ = nullptr;
    std::byte* end_ = nullptr;
    std::vector<std::unique_ptr<std::byte[]>> blocks_;
};
