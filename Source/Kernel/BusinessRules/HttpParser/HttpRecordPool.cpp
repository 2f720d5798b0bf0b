#include "Kernel/BusinessRules/HttpParser/HttpRecordPool.h"

#include <new>

void* HttpRecordPool::do_allocate(size_t bytes, size_t alignment)
{
    if (!pooled(bytes, alignment)) return ::operator new(bytes, std::align_val_t(alignment));
    const size_t cls = classOf(bytes);
    if (Free* taken = free_[cls]) {
        free_[cls] = taken->next;
        return taken;
    }
    const size_t size = (cls + 1) * kGrain;
    if (static_cast<size_t>(end_ - next_) < size) {
        // What is left of the last block stays unused until the pool is
        // released.
        blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(kBlock));
        next_ = blocks_.back().get();
        end_ = next_ + kBlock;
    }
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
}

void HttpRecordPool::release()
{
    for (Free*& list : free_) list = nullptr;
    next_ = end_ = nullptr;
    blocks_.clear();
}
