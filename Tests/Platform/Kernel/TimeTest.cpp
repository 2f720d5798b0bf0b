/*
 * Checks the Win32 time conversions against fixed instants and against the running clock. Calendar
 * and FileTime build the inputs, and Ticks turns a FILETIME into one 64-bit count of 100 ns units
 * since 1601, so results can be compared and subtracted as plain numbers. The test that changes
 * the time zone runs on LocalZone, which saves TZ before the body and restores it afterwards,
 * because the environment is shared by the whole process.
 */
#include <cstdlib>
#include <string>

#include "KernelTest.h"

namespace {

ULONGLONG Ticks(const FILETIME& time)
{
    // The high half is widened before the shift; shifting a 32-bit DWORD by 32 would be undefined.
    return (ULONGLONG(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

FILETIME FileTime(ULONGLONG ticks)
{
    // The low half comes first in FILETIME, and the DWORD cast keeps just the lower 32 bits.
    return FILETIME{DWORD(ticks), DWORD(ticks >> 32)};
}

SYSTEMTIME Calendar(WORD year, WORD month, WORD day, WORD hour = 0, WORD minute = 0, WORD second = 0, WORD ms = 0)
{
    // Zeroing leaves wDayOfWeek at 0 whatever the date, so a case that expects another weekday
    // proves that it was computed and not copied from the input.
    SYSTEMTIME t{};
    t.wYear = year;
    t.wMonth = month;
    t.wDay = day;
    t.wHour = hour;
    t.wMinute = minute;
    t.wSecond = second;
    t.wMilliseconds = ms;
    return t;
}

TEST(CalendarTime, KnownInstantsConvertBothWays)
{
    struct Case {
        SYSTEMTIME calendar;
        WORD dayOfWeek;
        ULONGLONG ticks;
    };
    // Ticks are 100 ns units: 1970 lies 11,644,473,600 seconds after 1601, hence
    // 116444736000000000. The year 30827 case sits just below 2^63, the first count that
    // FileTimeToSystemTime refuses in the next test.
    const Case cases[] = {
        {Calendar(1601, 1, 1), 1, 0},
        {Calendar(1970, 1, 1), 4, 116444736000000000ull},
        {Calendar(2000, 2, 29, 23, 59, 59, 999), 2, 125963423999990000ull},
        {Calendar(2050, 1, 1), 6, 0x01F7630BE39D8000ull},
        {Calendar(2024, 3, 10, 3, 0), 0, 133545132000000000ull},
        {Calendar(30827, 12, 31, 23, 59, 59, 999), 5, 0x7FFF35F4F06C58F0ull},
    };
    for (const Case& c : cases) {
        FILETIME file;
        ASSERT_TRUE(SystemTimeToFileTime(&c.calendar, &file)) << c.calendar.wYear;
        EXPECT_EQ(Ticks(file), c.ticks) << c.calendar.wYear;
        SYSTEMTIME back;
        ASSERT_TRUE(FileTimeToSystemTime(&file, &back));
        EXPECT_EQ(back.wYear, c.calendar.wYear);
        EXPECT_EQ(back.wMonth, c.calendar.wMonth);
        EXPECT_EQ(back.wDay, c.calendar.wDay);
        EXPECT_EQ(back.wHour, c.calendar.wHour);
        EXPECT_EQ(back.wMinute, c.calendar.wMinute);
        EXPECT_EQ(back.wSecond, c.calendar.wSecond);
        EXPECT_EQ(back.wMilliseconds, c.calendar.wMilliseconds);
        EXPECT_EQ(back.wDayOfWeek, c.dayOfWeek) << c.calendar.wYear;
    }
}

TEST(CalendarTime, OutOfRangeValuesAreRefused)
{
    // Each entry breaks one field's range. 29 February 1900 is refused because a century year is a
    // leap year only when divisible by 400.
    const SYSTEMTIME bad[] = {
        Calendar(1900, 2, 29), Calendar(2023, 13, 1), Calendar(2023, 4, 31), Calendar(2023, 1, 0),
        Calendar(2023, 1, 1, 24), Calendar(2023, 1, 1, 0, 60), Calendar(2023, 1, 1, 0, 0, 60),
        Calendar(2023, 1, 1, 0, 0, 0, 1000), Calendar(1600, 12, 31), Calendar(30828, 1, 1),
    };
    for (const SYSTEMTIME& t : bad) {
        FILETIME file{};
        // Cleared on each pass, so that the error left by the previous entry cannot satisfy the
        // check below.
        SetLastError(0);
        EXPECT_FALSE(SystemTimeToFileTime(&t, &file)) << t.wYear << "-" << t.wMonth << "-" << t.wDay;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    const FILETIME tooLate = FileTime(0x8000000000000000ull);
    SYSTEMTIME out;
    EXPECT_FALSE(FileTimeToSystemTime(&tooLate, &out));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(CalendarTime, SystemTimeAgreesWithTheFileTimeClock)
{
    FILETIME before, after;
    SYSTEMTIME now;
    // The three reads must stay in this order: the calendar reading is bracketed by two clock
    // readings, which gives it a lower and an upper bound.
    GetSystemTimeAsFileTime(&before);
    GetSystemTime(&now);
    GetSystemTimeAsFileTime(&after);
    FILETIME converted;
    ASSERT_TRUE(SystemTimeToFileTime(&now, &converted));
    // The calendar form drops the part below a millisecond.
    EXPECT_GE(Ticks(converted) + 10000, Ticks(before));
    EXPECT_LE(Ticks(converted), Ticks(after));
    EXPECT_GT(Ticks(before), 0x01D0000000000000ull);  // after 2015
}

// Sets TZ for one test and puts it back.
class LocalZone : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* previous = std::getenv("TZ");
        hadTz_ = previous != nullptr;
        // Copied into a string because a later setenv may invalidate the pointer that getenv
        // returned.
        if (hadTz_) previous_ = previous;
    }
    void TearDown() override
    {
        // An unset TZ and an empty one are different settings, so the flag decides between
        // restoring and removing.
        if (hadTz_) {
            setenv("TZ", previous_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
    }

private:
    bool hadTz_ = false;
    std::string previous_;
};

TEST_F(LocalZone, LocalTimeFollowsTheZoneAndConvertsBack)
{
    struct Case {
        const char* zone;
        LONGLONG offsetSeconds;
    };
    // POSIX writes the offset as what is added to local time to reach UTC, so "-3" means three
    // hours ahead of UTC and "5:30" means 19,800 seconds behind it.
    for (const Case c : {Case{"UTC0", 0}, Case{"<+03>-3", 3 * 3600}, Case{"<-0530>5:30", -(5 * 3600 + 1800)}}) {
        setenv("TZ", c.zone, 1);
        const FILETIME utc = FileTime(133545204000000000ull);
        FILETIME local, back;
        ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
        // For a zone behind UTC the unsigned subtraction wraps, and the cast to LONGLONG turns it
        // back into a negative number, here -198,000,000,000 ticks for 5:30.
        EXPECT_EQ(LONGLONG(Ticks(local) - Ticks(utc)), c.offsetSeconds * 10000000) << c.zone;
        ASSERT_TRUE(LocalFileTimeToFileTime(&local, &back));
        EXPECT_EQ(Ticks(back), Ticks(utc)) << c.zone;

        SYSTEMTIME localNow, utcNow;
        GetLocalTime(&localNow);
        GetSystemTime(&utcNow);
        FILETIME a, b;
        SystemTimeToFileTime(&localNow, &a);
        SystemTimeToFileTime(&utcNow, &b);
        const LONGLONG difference = LONGLONG(Ticks(a) - Ticks(b)) / 10000000;
        // The two clocks are read one after the other and the division drops fractions, so the
        // difference may miss the offset by a second.
        EXPECT_NEAR(double(difference), double(c.offsetSeconds), 2.0) << c.zone;
    }
    const FILETIME early = FileTime(0);
    FILETIME out;
    setenv("TZ", "<+03>-3", 1);
    EXPECT_FALSE(LocalFileTimeToFileTime(&early, &out));  // before 1601 in UTC
}

TEST(CalendarTime, CompareFileTimeOrdersInstants)
{
    // The low half of b is 0 and its high half is 2, so comparing low halves first would wrongly
    // place it before a.
    const FILETIME a = FileTime(5), b = FileTime(1ull << 33), c = FileTime(1ull << 33);
    EXPECT_EQ(CompareFileTime(&a, &b), -1);
    EXPECT_EQ(CompareFileTime(&b, &a), 1);
    EXPECT_EQ(CompareFileTime(&b, &c), 0);
}

}  // namespace
