/*
 * Builds a std::recursive_mutex inside the caller's storage block. Initialisation constructs the
 * lock there and deletion runs its destructor, so the calls that reach it through LockOf are valid
 * only between those two.
 */
#include "Platform/Kernel/CriticalSection.h"

#include "Platform/Kernel/CompletionPort.h"

#include <mutex>
#include <new>

namespace {

using Lock = std::recursive_mutex;
static_assert(sizeof(Lock) <= sizeof(CRITICAL_SECTION::Opaque));
static_assert(alignof(Lock) <= alignof(CRITICAL_SECTION));

Lock& LockOf(LPCRITICAL_SECTION section)
{
    return *std::launder(reinterpret_cast<Lock*>(section->Opaque));
}

}  // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION section)
{
    new (section->Opaque) Lock();
}

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD)
{
    InitializeCriticalSection(section);
    return TRUE;
}

void EnterCriticalSection(LPCRITICAL_SECTION section)
{
    Lock& lock = LockOf(section);
    if (lock.try_lock()) return;
    // Reached when try_lock fails, so an entry that succeeds at once, nested ones included, skips
    // the completion port bookkeeping.
    const platform::BlockingScope blocking;
    lock.lock();
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section)
{
    return LockOf(section).try_lock() ? TRUE : FALSE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section)
{
    LockOf(section).unlock();
}

void DeleteCriticalSection(LPCRITICAL_SECTION section)
{
    LockOf(section).~Lock();
}
