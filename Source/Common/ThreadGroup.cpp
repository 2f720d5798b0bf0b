#include "Common/ThreadGroup.h"

#include <algorithm>

namespace {
// Pause after a wait result that is neither success, time-out, abandonment nor
// failure, before waiting again.
constexpr DWORD kRetryPauseMs = 1000;
}  // namespace

CThreadGroup::~CThreadGroup()
{
    for (HANDLE thread : handles_) CloseHandle(thread);
}

void CThreadGroup::ClearError()
{
    SetLastError(0);
    lastError_ = 0;
}

void CThreadGroup::SaveError() { lastError_ = GetLastError(); }

DWORD CThreadGroup::Create(LPTHREAD_START_ROUTINE routine, LPVOID parameter, DWORD creationFlags, DWORD /*reserved*/,
                           LPSECURITY_ATTRIBUTES security, SIZE_T stackSize)
{
    ClearError();
    HANDLE thread = CreateThread(security, stackSize, routine, parameter, creationFlags, nullptr);
    SaveError();
    if (thread != nullptr) {
        handles_.push_back(thread);
        return lastError_;
    }
    return lastError_ != 0 ? lastError_ : static_cast<DWORD>(-1);
}

void CThreadGroup::WaitBatch(const HANDLE* handles, DWORD count, DWORD milliseconds)
{
    for (;;) {
        DWORD result = WaitForMultipleObjects(count, handles, TRUE, milliseconds);
        if (result < WAIT_OBJECT_0 + count) return;  // all have ended
        if (result == WAIT_FAILED) return;
        if (result == WAIT_TIMEOUT || (result >= WAIT_ABANDONED_0 && result < WAIT_ABANDONED_0 + count)) continue;
        Sleep(kRetryPauseMs);
    }
}

DWORD CThreadGroup::WaitAll(DWORD milliseconds)
{
    if (handles_.empty()) return 0;
    // One wait covers at most MAXIMUM_WAIT_OBJECTS handles: join the group in
    // batches, so that no thread outlives the call.
    std::vector<HANDLE> pending;
    pending.swap(handles_);
    for (size_t first = 0; first < pending.size(); first += MAXIMUM_WAIT_OBJECTS) {
        DWORD count = static_cast<DWORD>(std::min<size_t>(MAXIMUM_WAIT_OBJECTS, pending.size() - first));
        WaitBatch(pending.data() + first, count, milliseconds);
    }
    // The list is already empty, so a second call waits on nothing and never
    // closes a handle twice.
    for (HANDLE thread : pending) {
        ClearError();
        CloseHandle(thread);
        SaveError();
    }
    return lastError_;
}
