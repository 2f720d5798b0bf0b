#include "Platform/Kernel/Waitable.h"

#include "Platform/Kernel/Detail/ThreadRecord.h"
#include "Platform/Kernel/Detail/WaitBlock.h"

namespace platform {
namespace {

std::mutex& DispatcherMutex()
{
    static std::mutex* mutex = new std::mutex();  // never destroyed: objects outlive static destruction
    return *mutex;
}

}  // namespace

DispatcherLock::DispatcherLock() : lock_(DispatcherMutex()) {}

Waitable::~Waitable() = default;

void Waitable::WakeWaiters(DispatcherLock&)
{
    // A satisfied waiter removes itself from this list, so the index only
    // moves past waiters that must go on waiting.
    for (size_t i = 0; i < waiters_.size();) {
        if (!waiters_[i]->SatisfyAndWake()) ++i;
    }
}

DWORD WaitForObjects(Waitable* const* objects, DWORD count, bool waitAll, DWORD milliseconds)
{
    const DWORD threadId = ThreadRecord::CurrentId();
    DispatcherLock held;
    WaitBlock block(objects, count, waitAll, threadId);
    return block.Wait(held, milliseconds);
}

}  // namespace platform
