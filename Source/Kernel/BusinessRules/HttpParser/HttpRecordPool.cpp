#include "Kernel/BusinessRules/HttpParser/HttpRecordPool.h"

#include <new>

// Under the address sanitizer, what lies in the free lists is poisoned, so
// that a record used after it was let go is still caught.
#if defined(__SANITIZE_ADDRESS__)
#define HTTP_POOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HTTP_POOL_ASAN 1
#endif
#endif
#ifdef HTTP_POOL_ASAN
#include <sanitizer/asan_interface.h>
#define POOL_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define POOL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define POOL_POISON(p, n) ((void)(p), (void)(n))
#define POOL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

void* HttpRecordPool::do_allocate(size_t bytes, size_t alignment)
{
    if (!pooled(bytes, alignment)) return ::operator new(bytes, std::align_val_t(alignment));
    const size_t cls = classOf(bytes);
    const size_t size = (cls + 1) * kGrain;
    if (Free* taken = free_[cls]) {
        POOL_UNPOISON(taken, size);
        free_[cls] = taken->next;
        return taken;
    }
    if (static_cast<size_t>(end_ - next_) < size) {
        // What is left of the last block stays unused until the pool is
        // released.
        blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(kBlock));
        next_ = blocks_.back().get();
        end_ = next_ + kBlock;
        POOL_POISON(next_, kBlock);
    }
    POOL_UNPOISON(next_, size);
    void* p = next_;
    next_ += size;
    return p;
}

void HttpRecordPool::do_deallocate(void* p, size_t bytes, size_t alignment)
{
    if (!pooled(bytes, alignment)) {
        ::operator delete(p, std::align_val_t(alignment));
        return;
    }
    const size_t cls = classOf(bytes);
    Free* given = static_cast<Free*>(p);
    given->next = free_[cls];
    free_[cls] = given;
    POOL_POISON(p, (cls + 1) * kGrain);
}

void HttpRecordPool::release()
{
    for (Free*& list : free_) list = nullptr;
    next_ = end_ = nullptr;
    for (auto& block : blocks_) POOL_UNPOISON(block.get(), kBlock);
    blocks_.clear();
}
