// ScheduleTimer: the update schedule of the service. It computes each
// entry's next run, sleeps on a waitable timer until the earliest one and
// signals that entry's event; waiters ask for an entry's firing by its task.
// Entries are added only while the timer thread is stopped.
#pragma once

#include <memory>
#include <vector>

#include "Common/CritSection.h"
#include "Common/Win32Event.h"
#include "Interfaces/Settings.h"
#include "Platform/Windows.h"

struct ScheduleEntry {
    ScheduleItemT item{};
    // Auto reset; none once the waiters were released. Shared with a waiter
    // that is waiting for it, so that releasing never closes it under a wait.
    std::shared_ptr<CWin32Event> event;
    LONG fired = 0;
    ULONGLONG nextRun = 0;  // FILETIME, UTC
};

class ScheduleTimer {
public:
    // 1 January 2050, 00:00 UTC: the due time when nothing is scheduled.
    static constexpr ULONGLONG kFarValue = 0x01F7630BE39D8000ull;
    enum ControlCode : LONG { controlNone = 0, controlStop = 1, controlLookAgain = 2 };
    // What WaitEntry reports.
    enum WaitResult : LONG {
        waitReleased = 0,  // woken without a firing
        waitFired = 1,
        waitTimedOut = 2,
        waitFailed = 3,    // no event, or the wait failed
        waitNoEntry = 5,
    };
    static constexpr ULONGLONG kTicksPerSecond = 10000000ull;

    ScheduleTimer();
    ~ScheduleTimer();
    ScheduleTimer(const ScheduleTimer&) = delete;
    ScheduleTimer& operator=(const ScheduleTimer&) = delete;

    // Adds a valid item (an entry of the same task is overwritten in place);
    // false for an invalid one.
    bool AddEntry(const ScheduleItemT& item);
    // Waits for the entry of `taskId`; true when it fired.
    bool WaitEntry(DWORD taskId, LONG* result, DWORD timeoutMs);
    bool StartThread();
    void StopThread();
    void ReleaseWaiters();

    // The items that a schedule may hold: enabled, a start time that is a
    // calendar time, a task, a period that stays above zero, and times of day.
    static bool ValidateItem(const ScheduleItemT& item);
    // The next run after `now` (FILETIME, UTC); false when it cannot be formed.
    static bool NextRun(ScheduleEntry& entry, ULONGLONG now);
    static bool NextRun(ScheduleEntry& entry);
    // `time` with its time of day set to `tod` (seconds 0), its UTC date kept.
    static bool SetTimeOfDay(ULONGLONG time, const TimeOfDayT& tod, ULONGLONG& out);
    static bool IsEarlierTime(const TimeOfDayT& a, const TimeOfDayT& b);
    // The period in 100-ns units, its seconds formed as an unsigned 32-bit
    // product as the schedule has always had it.
    static ULONGLONG PeriodTicks(DWORD periodDays);
    static ULONGLONG Now();

    // The entries as they are now (for the tests and the status).
    std::vector<ScheduleEntry> Entries();
    bool ThreadRunning();

private:
    static DWORD WINAPI ThreadProc(LPVOID parameter);
    DWORD Run();

    CWin32Event control_{TRUE, TRUE};
    std::vector<ScheduleEntry> entries_;
    HANDLE thread_ = nullptr;
    volatile LONG controlCode_ = controlNone;
    CCritSection lock_;
};
