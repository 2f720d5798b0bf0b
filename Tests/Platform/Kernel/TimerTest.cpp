/*
 * Exercises waitable timers through real waits: absolute and relative due times, periods,
 * cancelling, re-arming and refused arguments. Arm wraps SetWaitableTimer for the common case
 * without a completion routine, and Now reads the clock in the same 100 ns units that an absolute
 * due time uses. Waits expected to succeed get kPatience, while those expected to time out use
 * zero or kGlance.
 */
#include "KernelTest.h"

namespace {

using kerneltest::Handle;
using kerneltest::kGlance;
using kerneltest::kPatience;

class Timers : public kerneltest::KernelTest {};

ULONGLONG Now()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return (ULONGLONG(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

// A positive due time is an absolute instant, while a negative one is a distance from now. Both
// are in 100 ns units, but the period is in milliseconds, and a period of 0 means a single expiry.
BOOL Arm(HANDLE timer, LONGLONG due, LONG period = 0)
{
    LARGE_INTEGER dueTime;
    dueTime.QuadPart = due;
    return SetWaitableTimer(timer, &dueTime, period, nullptr, nullptr, FALSE);
}

constexpr LONGLONG kMillisecond = 10000;  // in 100 ns

TEST_F(Timers, AbsoluteDueTimeFiresAtThatWallClockTime)
{
    for (const BOOL manualReset : {TRUE, FALSE}) {
        Handle timer(CreateWaitableTimerW(nullptr, manualReset, nullptr));
        ASSERT_NE(timer.get(), nullptr);
        // 200 ms is 2,000,000 ticks, which leaves room for the zero wait below to run before the
        // timer is due.
        const ULONGLONG due = Now() + 200 * kMillisecond;
        ASSERT_TRUE(Arm(timer, LONGLONG(due)));
        EXPECT_EQ(WaitForSingleObject(timer, 0), WAIT_TIMEOUT);
        ASSERT_EQ(WaitForSingleObject(timer, kPatience), WAIT_OBJECT_0);
        EXPECT_GE(Now(), due);
        // A notification timer stays signalled, a synchronisation timer was taken.
        EXPECT_EQ(WaitForSingleObject(timer, 0), manualReset ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
    }
}

TEST_F(Timers, DueTimeInThePastFiresAtOnce)
{
    Handle timer(CreateWaitableTimerW(nullptr, TRUE, nullptr));
    // 1 January 2000, and a relative time of zero.
    for (const LONGLONG due : {LONGLONG(125911584000000000), LONGLONG(0)}) {
        // The timer is manual-reset and used twice; setting it clears the signal of the first
        // pass, so the second pass has to fire by itself.
        ASSERT_TRUE(Arm(timer, due));
        EXPECT_EQ(WaitForSingleObject(timer, kPatience), WAIT_OBJECT_0) << due;
    }
}

TEST_F(Timers, PeriodicTimerRepeatsUntilCancelled)
{
    Handle timer(CreateWaitableTimerW(nullptr, FALSE, nullptr));
    // First expiry after 10 ms, then one every 20 ms. The timer resets itself when a wait takes
    // it, so each of the four waits below needs an expiry of its own.
    ASSERT_TRUE(Arm(timer, -10 * kMillisecond, 20));
    for (int expiry = 0; expiry < 4; ++expiry) {
        ASSERT_EQ(WaitForSingleObject(timer, kPatience), WAIT_OBJECT_0) << expiry;
    }
    ASSERT_TRUE(CancelWaitableTimer(timer));
    // At most one expiry could have come between the last wait and the cancel.
    WaitForSingleObject(timer, 0);
    // Any signal that was pending has been taken by the wait above, so one seen here would mean
    // the timer still runs.
    EXPECT_EQ(WaitForSingleObject(timer, kGlance), WAIT_TIMEOUT);
}

TEST_F(Timers, SettingAgainClearsTheSignalAndReplacesTheDueTime)
{
    Handle timer(CreateWaitableTimerW(nullptr, TRUE, nullptr));
    ASSERT_TRUE(Arm(timer, -1));
    ASSERT_EQ(WaitForSingleObject(timer, kPatience), WAIT_OBJECT_0);
    // One hour ahead, or 36,000,000,000 ticks. The timeout that follows shows that the old signal
    // is gone and that the earlier due time no longer counts.
    ASSERT_TRUE(Arm(timer, -3600LL * 1000 * kMillisecond));
    EXPECT_EQ(WaitForSingleObject(timer, kGlance), WAIT_TIMEOUT);
    // Replaces the hour with 20 ms; were the old due time kept, the last wait would run out.
    ASSERT_TRUE(Arm(timer, -20 * kMillisecond));
    EXPECT_EQ(WaitForSingleObject(timer, kPatience), WAIT_OBJECT_0);
}

TEST_F(Timers, TimerWakesAWaitForSeveralObjects)
{
    Handle stop(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    Handle timer(CreateWaitableTimerW(nullptr, TRUE, nullptr));
    ASSERT_TRUE(Arm(timer, -30 * kMillisecond));
    // The result gives the position in this array. Nothing sets stop, so the wait must end with
    // index 1, the timer.
    const HANDLE handles[2] = {stop, timer};
    EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, kPatience), WAIT_OBJECT_0 + 1);
}

TEST_F(Timers, ClosingAnArmedTimerAndBadArguments)
{
    // A raw HANDLE, because the test closes it while the timer is armed and then passes the dead
    // value to Arm.
    HANDLE timer = CreateWaitableTimerW(nullptr, TRUE, nullptr);
    ASSERT_TRUE(Arm(timer, -5 * kMillisecond, 1));
    ASSERT_TRUE(CloseHandle(timer));
    EXPECT_FALSE(Arm(timer, -1));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    Handle live(CreateWaitableTimerW(nullptr, TRUE, nullptr));
    EXPECT_FALSE(SetWaitableTimer(live, nullptr, 0, nullptr, nullptr, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(Arm(live, -1, -5));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    LARGE_INTEGER due;
    due.QuadPart = -1;
    // A valid due time with a completion routine is refused as unsupported, which is a different
    // error from the bad arguments above.
    const PTIMERAPCROUTINE routine = [](LPVOID, DWORD, DWORD) {};
    EXPECT_FALSE(SetWaitableTimer(live, &due, 0, routine, nullptr, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    // The handle is open but belongs to an event, so the object's type is checked too.
    EXPECT_FALSE(CancelWaitableTimer(event));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
