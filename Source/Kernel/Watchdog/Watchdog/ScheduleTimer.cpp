/*
 * Keeps a list of scheduled items, works out when each is next due and wakes the threads that wait
 * for them. AddEntry stores an item with its next run and an event; the thread begun by
 * StartThread sleeps until the smallest nextRun, marks that entry as fired, moves it on and sets
 * its event, after which WaitEntry takes the mark. The list and the thread handle are guarded by
 * lock_, while control_ and controlCode_ carry requests to the thread. Times are FILETIME counts
 * of 100 ns.
 */
#include "Kernel/Watchdog/Watchdog/ScheduleTimer.h"

#include <algorithm>

#include "Common/CritSectionLock.h"

namespace {

FILETIME ToFileTime(ULONGLONG value)
{
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(value);
    time.dwHighDateTime = static_cast<DWORD>(value >> 32);
    return time;
}

ULONGLONG FromFileTime(const FILETIME& time)
{
    return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

bool ValidTime(const TimeOfDayT& time) { return time.hour < 24 && time.minute < 60; }

}  // namespace

ScheduleTimer::ScheduleTimer() = default;

ScheduleTimer::~ScheduleTimer()
{
    // The thread works on this object's members, so it must have ended before they are destroyed.
    StopThread();
    CCritSectionLock guard(lock_);
    entries_.clear();
}

ULONGLONG ScheduleTimer::Now()
{
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return FromFileTime(now);
}

ULONGLONG ScheduleTimer::PeriodTicks(DWORD periodDays)
{
    // One day gives 86,400 seconds, or 864,000,000,000 ticks. 49,711 days wrap to 63,104 seconds.
    const DWORD seconds = periodDays * 86400u;  // wraps above 49,710 days
    return static_cast<ULONGLONG>(seconds) * kTicksPerSecond;
}

bool ScheduleTimer::IsEarlierTime(const TimeOfDayT& a, const TimeOfDayT& b)
{
    if (a.hour != b.hour) return a.hour < b.hour;
    return a.minute < b.minute;
}

bool ScheduleTimer::SetTimeOfDay(ULONGLONG time, const TimeOfDayT& tod, ULONGLONG& out)
{
    const FILETIME fileTime = ToFileTime(time);
    SYSTEMTIME calendar{};
    if (!FileTimeToSystemTime(&fileTime, &calendar)) return false;
    calendar.wHour = tod.hour;
    calendar.wMinute = tod.minute;
    calendar.wSecond = 0;
    calendar.wMilliseconds = 0;
    FILETIME result{};
    if (!SystemTimeToFileTime(&calendar, &result)) return false;
    // Written only on success, so a caller's value survives a time that has no calendar form.
    out = FromFileTime(result);
    return true;
}

bool ScheduleTimer::ValidateItem(const ScheduleItemT& item)
{
    SYSTEMTIME calendar{};
    if (!item.enabled || item.taskID == 0 || item.periodDays == 0) return false;
    if (!FileTimeToSystemTime(&item.startTime, &calendar)) return false;
    // A period whose seconds wrap to nothing would fire for ever.
    if (PeriodTicks(item.periodDays) == 0) return false;
    if (!ValidTime(item.time)) return false;
    return !item.useSecondTime || ValidTime(item.secondTime);
}

bool ScheduleTimer::NextRun(ScheduleEntry& entry) { return NextRun(entry, Now()); }

bool ScheduleTimer::NextRun(ScheduleEntry& entry, ULONGLONG now)
{
    const ScheduleItemT& item = entry.item;
    // Two equal times count as one; otherwise the later branch would look for a second run at the
    // same minute.
    const bool twoTimes = item.useSecondTime != 0 &&
                          (item.time.hour != item.secondTime.hour || item.time.minute != item.secondTime.minute);
    TimeOfDayT first = item.time;
    TimeOfDayT second = item.secondTime;
    // The grid below is laid through the earlier time, and the later one is then sought on the
    // same date, so the pair must be in order whichever way the item names them.
    if (twoTimes && IsEarlierTime(second, first)) std::swap(first, second);

    ULONGLONG base = 0;
    if (!SetTimeOfDay(FromFileTime(item.startTime), first, base)) return false;
    const ULONGLONG period = PeriodTicks(item.periodDays);
    // ValidateItem refuses such an item too, but NextRun can be called without it and divides by
    // the period below.
    if (period == 0) return false;
    // From here the sums are signed, because a start in the future makes the difference negative;
    // both values must fit.
    if (now > static_cast<ULONGLONG>(INT64_MAX) || base > static_cast<ULONGLONG>(INT64_MAX)) return false;

    // The grid point of base + k periods: the last one not after now, or for
    // a start in the future the first one not before now.
    const LONGLONG k = (static_cast<LONGLONG>(now) - static_cast<LONGLONG>(base)) / static_cast<LONGLONG>(period);
    // Division cuts toward zero. A base 2.5 periods ago gives k = 2 and a candidate half a period
    // back; a base 2.5 periods ahead gives k = -2 and a candidate half a period from now.
    LONGLONG candidate = 0;
    if (__builtin_mul_overflow(k, static_cast<LONGLONG>(period), &candidate) ||
        __builtin_add_overflow(candidate, static_cast<LONGLONG>(base), &candidate))
        return false;
    LONGLONG next = 0;
    if (!twoTimes) {
        next = candidate;
        // A candidate equal to now counts as past, so the answer lies strictly after now and a run
        // just fired is not given again.
        if (static_cast<ULONGLONG>(candidate) <= now &&
            __builtin_add_overflow(candidate, static_cast<LONGLONG>(period), &next))
            return false;
    } else if (static_cast<ULONGLONG>(candidate) > now) {
        next = candidate;
    } else {
        // With a daily item at 08:00 and 20:00, a call at 12:00 has 08:00 as its candidate and
        // takes 20:00 of that date; a call at 21:00 is past both and moves on to 08:00 of the next
        // day.
        ULONGLONG later = 0;
        if (!SetTimeOfDay(static_cast<ULONGLONG>(candidate), second, later)) return false;
        if (now < later) {
            next = static_cast<LONGLONG>(later);
        } else if (__builtin_add_overflow(candidate, static_cast<LONGLONG>(period), &next)) {
            return false;
        }
    }
    if (next < 0) return false;
    entry.nextRun = static_cast<ULONGLONG>(next);
    return true;
}

bool ScheduleTimer::AddEntry(const ScheduleItemT& item)
{
    if (!ValidateItem(item)) return false;
    ScheduleEntry entry;
    entry.item = item;
    entry.nextRun = kFarValue;
    if (!NextRun(entry)) return false;
    entry.event = std::make_shared<CWin32Event>(FALSE, FALSE);
    if (!entry.event->Handle()) return false;
    {
        CCritSectionLock guard(lock_);
        auto same = std::find_if(entries_.begin(), entries_.end(),
                                 [&](const ScheduleEntry& e) { return e.item.taskID == item.taskID; });
        if (same == entries_.end()) {
            entries_.push_back(std::move(entry));
        } else {
            // A waiter of the entry it replaces is let go.
            if (same->event) same->event->Set();
            *same = std::move(entry);
        }
    }
    // A running thread is woken by this, finds no stop and goes round its loop again, choosing the
    // earliest entry anew.
    InterlockedExchange(&controlCode_, controlLookAgain);
    control_.Set();
    return true;
}

bool ScheduleTimer::WaitEntry(DWORD taskId, LONG* result, DWORD timeoutMs)
{
    if (!result) return false;
    // The event is copied out under the lock and waited for outside it: Run needs lock_ to mark
    // and signal the entry, so a wait that held the lock would keep the firing from happening.
    std::shared_ptr<CWin32Event> event;
    {
        CCritSectionLock guard(lock_);
        auto found = std::find_if(entries_.begin(), entries_.end(),
                                  [&](const ScheduleEntry& e) { return e.item.taskID == taskId; });
        if (found == entries_.end()) {
            *result = waitNoEntry;
            return false;
        }
        event = found->event;
    }
    if (!event) {
        *result = waitFailed;
        return false;
    }
    const DWORD wait = event->Wait(timeoutMs);
    // The entry is looked up again, since the list may have changed during the wait. Its mark is 0
    // or 1, the same values as waitReleased and waitFired, so it serves as the result and is
    // cleared in one step.
    CCritSectionLock guard(lock_);
    if (wait == WAIT_TIMEOUT) {
        *result = waitTimedOut;
    } else if (wait != WAIT_OBJECT_0) {
        *result = waitFailed;
    } else {
        // A firing is reported once; a release reports none unless a firing
        // is still unreported.
        auto found = std::find_if(entries_.begin(), entries_.end(),
                                  [&](const ScheduleEntry& e) { return e.item.taskID == taskId; });
        *result = found == entries_.end() ? waitReleased : std::exchange(found->fired, 0);
    }
    return *result == waitFired;
}

bool ScheduleTimer::ThreadRunning()
{
    CCritSectionLock guard(lock_);
    return thread_ != nullptr;
}

bool ScheduleTimer::StartThread()
{
    CCritSectionLock guard(lock_);
    if (thread_) return true;
    // Runs are computed afresh from the present, so one that fell due while no thread ran is
    // skipped instead of firing at once.
    for (ScheduleEntry& entry : entries_) {
        if (!NextRun(entry)) entry.nextRun = kFarValue;
    }
    // A stop left from the last thread must not end the new one.
    InterlockedExchange(&controlCode_, controlNone);
    thread_ = CreateThread(nullptr, 0, ThreadProc, this, 0, nullptr);
    return thread_ != nullptr;
}

void ScheduleTimer::StopThread()
{
    HANDLE thread = nullptr;
    {
        CCritSectionLock guard(lock_);
        // Whoever takes the handle out also waits for it and closes it; a second call finds null.
        // The wait happens outside the lock because Run takes the lock on its way round.
        thread = std::exchange(thread_, nullptr);
    }
    if (thread) {
        // The code is stored before the event is set, so the woken thread finds the stop when it
        // looks.
        InterlockedExchange(&controlCode_, controlStop);
        control_.Set();
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    ReleaseWaiters();
}

void ScheduleTimer::ReleaseWaiters()
{
    CCritSectionLock guard(lock_);
    // The entries stay in the list without an event. WaitEntry then reports waitFailed for them
    // until AddEntry supplies a new one.
    for (ScheduleEntry& entry : entries_) {
        if (!entry.event) continue;
        entry.event->Set();
        entry.event.reset();
    }
}

std::vector<ScheduleEntry> ScheduleTimer::Entries()
{
    CCritSectionLock guard(lock_);
    return entries_;
}

DWORD WINAPI ScheduleTimer::ThreadProc(LPVOID parameter) { return static_cast<ScheduleTimer*>(parameter)->Run(); }

DWORD ScheduleTimer::Run()
{
    // Manual reset: the timer stays signalled after it is due until SetWaitableTimer arms it again
    // in the next round.
    HANDLE timer = CreateWaitableTimerW(nullptr, TRUE, nullptr);
    if (!timer) return 0;
    for (;;) {
        // The earliest entry (the first of equals), or the far value.
        ULONGLONG due = kFarValue;
        ptrdiff_t earliest = -1;
        {
            CCritSectionLock guard(lock_);
            for (size_t i = 0; i < entries_.size(); ++i) {
                if (earliest < 0 || entries_[i].nextRun < due) {
                    earliest = static_cast<ptrdiff_t>(i);
                    due = entries_[i].nextRun;
                }
            }
        }
        // The reset comes before the look at the code: a stop signalled just
        // before it is still seen.
        ResetEvent(control_.Handle());
        if (InterlockedExchangeAdd(&controlCode_, 0) == controlStop) break;
        LARGE_INTEGER dueTime;
        // A positive due time is an absolute UTC time; a negative one would mean a span from now.
        dueTime.QuadPart = static_cast<LONGLONG>(due);
        SetWaitableTimer(timer, &dueTime, 0, nullptr, nullptr, FALSE);
        HANDLE handles[2] = {timer, control_.Handle()};
        const DWORD wait = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
        if (wait == WAIT_OBJECT_0) {
            // The list was empty and the far value itself came due, so there is nothing to fire.
            if (earliest < 0) continue;
            CCritSectionLock guard(lock_);
            // The index was found under an earlier hold of the lock and still fits: AddEntry
            // appends or overwrites in place, and the list is cleared only after this thread has
            // ended.
            ScheduleEntry& entry = entries_[static_cast<size_t>(earliest)];
            // A mark, not a count: two firings before a waiter looks are reported as one.
            entry.fired = 1;
            // From the due time at the earliest, so that a timer that woke a
            // moment early cannot fire the same run twice.
            if (!NextRun(entry, std::max(Now(), entry.nextRun))) entry.nextRun = kFarValue;
            if (entry.event) entry.event->Set();
        } else if (wait == WAIT_OBJECT_0 + 1) {
            if (InterlockedExchangeAdd(&controlCode_, 0) == controlStop) break;
        } else {
            break;
        }
    }
    CloseHandle(timer);
    return 0;
}
