/*
 * Implements re-entrant mutexes as waitable objects whose owner, recursion count and abandoned
 * flag are guarded by the dispatcher lock. A mutex is taken through Acquire and given up either by
 * ReleaseMutex, one level at a time, or all at once when its owner ends. Both ways wake the
 * waiters once the mutex is free. Each mutex is listed in one set from construction to
 * destruction, so that a thread's end can find those it owns.
 */
#include <memory>
#include <unordered_set>

#include "Platform/Base/Errors.h"
#include "Platform/Base/LastError.h"
#include "Platform/Kernel/Detail/MutexOwnership.h"
#include "Platform/Kernel/Detail/ThreadRecord.h"
#include "Platform/Kernel/Mutexes.h"
#include "Platform/Kernel/Waitable.h"

namespace platform {
namespace {

class Mutex;

// Every mutex of the process, so that a thread's end finds those it owns.
// Guarded by the dispatcher lock.
std::unordered_set<Mutex*>& AllMutexes()
{
    static auto* all = new std::unordered_set<Mutex*>();  // never destroyed: mutexes may outlive statics
    return *all;
}

class Mutex : public Waitable {
public:
    explicit Mutex(DWORD initialOwner) : owner_(initialOwner), recursion_(initialOwner != 0 ? 1 : 0)
    {
        DispatcherLock held;
        AllMutexes().insert(this);
    }
    ~Mutex() override
    {
        DispatcherLock held;
        AllMutexes().erase(this);
    }

    // The owner sees its own mutex as signalled, which lets it enter again without blocking.
    bool IsSignalledFor(DWORD threadId) const override { return owner_ == 0 || owner_ == threadId; }

    // Takes no lock, so the caller must hold the dispatcher lock. The result tells whether an
    // earlier owner abandoned the mutex; the flag is cleared, so only the first to acquire it
    // afterwards is told.
    bool Acquire(DWORD threadId) override
    {
        if (owner_ == threadId) {
            ++recursion_;
        } else {
            owner_ = threadId;
            recursion_ = 1;
        }
        const bool abandoned = abandoned_;
        abandoned_ = false;
        return abandoned;
    }

    bool Release(DWORD threadId)
    {
        DispatcherLock held;
        // A free mutex has owner 0, so without the second test an id of 0 would match it and take
        // the count below zero.
        if (owner_ != threadId || threadId == 0) return false;
        // Three acquisitions need three releases: 3, 2, 1, and only at 0 are the waiters woken.
        if (--recursion_ == 0) {
            owner_ = 0;
            WakeWaiters(held);
        }
        return true;
    }

    void AbandonIfOwnedBy(DWORD threadId, DispatcherLock& held)
    {
        if (owner_ != threadId) return;
        owner_ = 0;
        recursion_ = 0;
        abandoned_ = true;
        WakeWaiters(held);
    }

private:
    DWORD owner_;  // thread id, 0 when free; guarded by the dispatcher lock
    DWORD recursion_;
    bool abandoned_ = false;
};

}  // namespace

void AbandonMutexesOwnedBy(DWORD threadId)
{
    // Held over the whole walk, so no mutex can enter or leave the set during it.
    DispatcherLock held;
    for (Mutex* mutex : AllMutexes()) mutex->AbandonIfOwnedBy(threadId, held);
}

}  // namespace platform

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCWSTR name)
{
    if (name != nullptr && name[0] != u'\0') {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    const DWORD owner = initialOwner ? platform::ThreadRecord::CurrentId() : 0;
    HANDLE handle = platform::InsertHandle(std::make_shared<platform::Mutex>(owner));
    SetLastError(ERROR_SUCCESS);
    return handle;
}

BOOL ReleaseMutex(HANDLE mutex)
{
    const auto object = platform::LookupHandleAs<platform::Mutex>(mutex);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!object->Release(platform::ThreadRecord::CurrentId())) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    return TRUE;
}
