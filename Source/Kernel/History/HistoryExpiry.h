// The expiry thread of a history: once a tick it runs one expiry pass over
// the store, which empties the whole store while the counter library's flush
// sign is set. The owner starts it and stops it (running flag, wake event,
// join); a pass can also be asked for at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "Common/ThreadGroup.h"
#include "Common/Win32Event.h"
#include "Kernel/History/HistoryCounters.h"
#include "Kernel/History/HistoryStore.h"

class CHistoryExpiry {
public:
    static constexpr DWORD kDefaultPeriodSeconds = 1;

    CHistoryExpiry(CHistoryStore& store, CHistoryCounters& counters, DWORD periodSeconds = kDefaultPeriodSeconds);
    // Stops the thread.
    ~CHistoryExpiry();
    CHistoryExpiry(const CHistoryExpiry&) = delete;
    CHistoryExpiry& operator=(const CHistoryExpiry&) = delete;

    // Starts the thread and returns once it runs in its apartment; S_OK, or
    // the failure when the thread or its event could not be made.
    HRESULT Start();
    // Ends the thread and waits for it, however long its current pass takes.
    void Stop();
    bool IsRunning() const { return running_.load() != 0; }

    // Wakes the thread for a pass now instead of at the end of its tick.
    void RequestPass();
    // Passes completed since the start.
    LONG Passes() const;
    // Waits until at least `count` passes have completed; false on time-out.
    bool WaitForPasses(LONG count, DWORD milliseconds) const;

private:
    static DWORD WINAPI ThreadProc(LPVOID parameter);
    void Run();
    void Pass();

    CHistoryStore& store_;
    CHistoryCounters& counters_;
    std::atomic<LONG> running_{0};
    std::atomic<DWORD> periodSeconds_;
    CWin32Event wake_{FALSE, FALSE};
    CThreadGroup thread_;

    mutable std::mutex passLock_;
    mutable std::condition_variable passDone_;
    bool entered_ = false;  // the thread has entered its apartment
    LONG passes_ = 0;
};
