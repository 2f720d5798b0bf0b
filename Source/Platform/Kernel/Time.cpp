// Clocks and the FILETIME and SYSTEMTIME conversions.
#include "Platform/Kernel/Time.h"

#include <locale.h>
#include <time.h>

#include <cstring>

#include "Platform/Base/Errors.h"
#include "Platform/Base/LastError.h"
#include "Platform/Base/Strings.h"

namespace {

constexpr ULONGLONG kTicksPerSecond = 10000000;  // FILETIME units
constexpr ULONGLONG kTicksPerDay = kTicksPerSecond * 86400;
// 1601-01-01 to 1970-01-01 in FILETIME units.
constexpr ULONGLONG kUnixEpoch = 116444736000000000ull;
// Values up to this one fit a signed 64-bit integer, so casting them to LONGLONG cannot turn them
// negative.
constexpr ULONGLONG kMaxFileTime = 0x7FFFFFFFFFFFFFFFull;

ULONGLONG ToTicks(const FILETIME& time)
{
    // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
    return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

FILETIME FromTicks(ULONGLONG ticks)
{
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(ticks);
    time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return time;
}

BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

ULONGLONG Nanoseconds(clockid_t clock)
{
    timespec now;
    clock_gettime(clock, &now);
    return static_cast<ULONGLONG>(now.tv_sec) * 1000000000ull + static_cast<ULONGLONG>(now.tv_nsec);
}

ULONGLONG NowTicks()
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return kUnixEpoch + static_cast<ULONGLONG>(now.tv_sec) * kTicksPerSecond + static_cast<ULONGLONG>(now.tv_nsec) / 100;
}

// Days since 1601-01-01 of a proleptic Gregorian date (the 400-year cycle
// starting 1601 makes the arithmetic free of negative numbers).
LONGLONG DaysFromCivil(LONGLONG year, unsigned month, unsigned day)
{
    // Years are counted from March, so that a leap day falls at the year's end: January and
    // February belong to the year before.
    year -= month <= 2;
    const LONGLONG era = year / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    // March is month 0 and February month 11; the fraction gives the days before the month, for
    // example (153 * 2 + 2) / 5 = 61 for May, that is March's 31 and April's 30. For 1601-01-01
    // the year is 1600, the era 4 and this day 306, so the result is 4 * 146097 + 306 - 584694 =
    // 0.
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // Days from 0000-03-01 to 1601-01-01.
    return era * 146097 + dayOfEra - 584694;
}

void CivilFromDays(LONGLONG days, LONGLONG* year, unsigned* month, unsigned* day)
{
    // The reverse of DaysFromCivil. The sum must not be negative, as the division below rounds
    // toward zero; day counts taken from unsigned ticks meet this.
    days += 584694;
    const LONGLONG era = days / 146097;
    const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
    // The leap days are taken out before dividing by 365. Day 1460, the last of the fourth year,
    // gives (1460 - 1) / 365 = 3; without the correction it would give 4, the next year.
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned mp = (5 * dayOfYear + 2) / 153;
    *day = dayOfYear - (153 * mp + 2) / 5 + 1;
    *month = mp < 10 ? mp + 3 : mp - 9;
    *year = static_cast<LONGLONG>(yearOfEra) + era * 400 + (*month <= 2);
}

bool IsLeap(unsigned year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

unsigned DaysInMonth(unsigned year, unsigned month)
{
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be 1 to 12, as it indexes the table.
    return month == 2 && IsLeap(year) ? 29 : days[month - 1];
}

void TicksToSystemTime(ULONGLONG ticks, SYSTEMTIME* out)
{
    // Splits the ticks into whole days, which give the date, and ticks since midnight, which give
    // the time of day.
    const LONGLONG days = static_cast<LONGLONG>(ticks / kTicksPerDay);
    const ULONGLONG rest = ticks % kTicksPerDay;
    LONGLONG year;
    unsigned month, day;
    CivilFromDays(days, &year, &month, &day);
    out->wYear = static_cast<WORD>(year);
    out->wMonth = static_cast<WORD>(month);
    out->wDay = static_cast<WORD>(day);
    // Sunday is 0, so day 0 gives 1 and day 6 gives 0.
    out->wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1601-01-01 was a Monday
    // Each field is a whole count since midnight, reduced by the next larger unit: at 15:30 the
    // minute count is 930, and 930 % 60 = 30. Ticks below a millisecond are dropped.
    out->wHour = static_cast<WORD>(rest / (kTicksPerSecond * 3600));
    out->wMinute = static_cast<WORD>(rest / (kTicksPerSecond * 60) % 60);
    out->wSecond = static_cast<WORD>(rest / kTicksPerSecond % 60);
    out->wMilliseconds = static_cast<WORD>(rest / 10000 % 1000);
}

// The zone's current offset from UTC in seconds, east positive.
LONGLONG CurrentBiasSeconds()
{
    tzset();  // TZ may have changed since the last call
    const time_t now = time(nullptr);
    tm local;
    // Without a local time the zone is treated as UTC.
    if (localtime_r(&now, &local) == nullptr) return 0;
    return local.tm_gmtoff;
}

BOOL ShiftFileTime(const FILETIME* in, LPFILETIME out, LONGLONG seconds)
{
    if (in == nullptr || out == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    const LONGLONG shift = seconds * static_cast<LONGLONG>(kTicksPerSecond);
    // Read in full before the output is written, so both pointers may name the same FILETIME.
    const ULONGLONG ticks = ToTicks(*in);
    if (ticks > kMaxFileTime) return Fail(ERROR_INVALID_PARAMETER);
    const LONGLONG shifted = static_cast<LONGLONG>(ticks) + shift;
    // A time nearer to 1601-01-01 than a westward shift has no FILETIME: 1 hour shifted by -5
    // hours would be -4.
    if (shifted < 0) return Fail(ERROR_INVALID_PARAMETER);
    *out = FromTicks(static_cast<ULONGLONG>(shifted));
    return TRUE;
}

}  // namespace

DWORD GetTickCount()
{
    // Keeps the low 32 bits, so the count wraps to 0 after about 49.7 days; compare two readings
    // by unsigned subtraction.
    return static_cast<DWORD>(GetTickCount64());
}

ULONGLONG GetTickCount64()
{
    // CLOCK_BOOTTIME also counts time spent suspended and does not jump when the wall clock is
    // set.
    return Nanoseconds(CLOCK_BOOTTIME) / 1000000;
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count)
{
    if (count == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    // Counts units of 100 ns, which must agree with QueryPerformanceFrequency: one second is
    // 1000000000 / 100 = 10000000 counts.
    count->QuadPart = static_cast<LONGLONG>(Nanoseconds(CLOCK_MONOTONIC) / 100);
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency)
{
    if (frequency == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    frequency->QuadPart = static_cast<LONGLONG>(kTicksPerSecond);
    return TRUE;
}

void GetSystemTimeAsFileTime(LPFILETIME time)
{
    if (time != nullptr) *time = FromTicks(NowTicks());
}

void GetSystemTime(LPSYSTEMTIME time)
{
    if (time != nullptr) TicksToSystemTime(NowTicks(), time);
}

void GetLocalTime(LPSYSTEMTIME time)
{
    if (time == nullptr) return;
    // localtime_r need not look at TZ itself, so a changed zone is picked up here.
    tzset();
    // One clock reading serves both the offset and the fraction, so all fields belong to the same
    // moment.
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    tm local;
    localtime_r(&now.tv_sec, &local);
    // The offset is added to the UTC seconds so that the plain conversion yields local fields:
    // 12:00 UTC with -18000 comes out as 07:00. The sum is signed because the offset may be
    // negative.
    const ULONGLONG localSeconds = static_cast<ULONGLONG>(static_cast<LONGLONG>(now.tv_sec) + local.tm_gmtoff);
    TicksToSystemTime(kUnixEpoch + localSeconds * kTicksPerSecond + static_cast<ULONGLONG>(now.tv_nsec) / 100, time);
}

BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime)
{
    if (fileTime == nullptr || systemTime == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    const ULONGLONG ticks = ToTicks(*fileTime);
    if (ticks > kMaxFileTime) return Fail(ERROR_INVALID_PARAMETER);
    TicksToSystemTime(ticks, systemTime);
    return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, LPFILETIME fileTime)
{
    if (systemTime == nullptr || fileTime == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    const SYSTEMTIME& t = *systemTime;
    // The month is tested before the day because DaysInMonth indexes by it. The largest accepted
    // FILETIME falls in 30828, so each date up to the end of 30827 fits. wDayOfWeek is not looked
    // at.
    if (t.wYear < 1601 || t.wYear > 30827 || t.wMonth < 1 || t.wMonth > 12 || t.wDay < 1 ||
        t.wDay > DaysInMonth(t.wYear, t.wMonth) || t.wHour > 23 || t.wMinute > 59 || t.wSecond > 59 ||
        t.wMilliseconds > 999) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    const ULONGLONG days = static_cast<ULONGLONG>(DaysFromCivil(t.wYear, t.wMonth, t.wDay));
    // Builds up from days to seconds: 1601-01-02 01:00 is ((1 * 24 + 1) * 60 + 0) * 60 + 0 =
    // 90000.
    const ULONGLONG seconds = ((days * 24 + t.wHour) * 60 + t.wMinute) * 60 + t.wSecond;
    *fileTime = FromTicks(seconds * kTicksPerSecond + static_cast<ULONGLONG>(t.wMilliseconds) * 10000);
    return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, LPFILETIME localFileTime)
{
    // Uses the offset in force now, not at the given time, so a winter time converted in summer is
    // shifted by the summer offset.
    return ShiftFileTime(fileTime, localFileTime, CurrentBiasSeconds());
}

BOOL LocalFileTimeToFileTime(const FILETIME* localFileTime, LPFILETIME fileTime)
{
    // Undoes FileTimeToLocalFileTime as long as the zone's offset has not changed between the two
    // calls.
    return ShiftFileTime(localFileTime, fileTime, -CurrentBiasSeconds());
}

LONG CompareFileTime(const FILETIME* first, const FILETIME* second)
{
    // Neither pointer is tested, so both must be valid.
    const ULONGLONG a = ToTicks(*first);
    const ULONGLONG b = ToTicks(*second);
    return a < b ? -1 : (a > b ? 1 : 0);
}

int GetDateFormatW(LCID locale, DWORD flags, const SYSTEMTIME* date, LPCWSTR format, LPWSTR buffer, int size)
{
    if (locale != LOCALE_USER_DEFAULT || flags != DATE_SHORTDATE || format != nullptr) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    // A size of 0 asks for the needed length, and only then may the buffer be null. Fail's FALSE
    // doubles as the 0 that reports failure.
    if (size < 0 || (size > 0 && buffer == nullptr)) return Fail(ERROR_INVALID_PARAMETER);
    SYSTEMTIME now{};
    if (date == nullptr) {
        GetLocalTime(&now);
        date = &now;
    }
    // Converted only to validate the date; the result is not used. The time fields must be in
    // range too, though they are not printed.
    FILETIME checked;
    if (!SystemTimeToFileTime(date, &checked)) return Fail(ERROR_INVALID_PARAMETER);
    tm calendar{};
    // tm counts years from 1900 and months from 0: 2024-03-05 becomes 124, 2, 5.
    calendar.tm_year = date->wYear - 1900;
    calendar.tm_mon = date->wMonth - 1;
    calendar.tm_mday = date->wDay;
    // The user's locale, as the environment names it; the C locale when it
    // names none or one the machine lacks.
    locale_t user = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
    if (user == static_cast<locale_t>(0)) user = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
    char text[128];
    // Gives 0 when the text does not fit, which is reported below as a failure, as is having no
    // locale at all.
    const size_t length = user ? strftime_l(text, sizeof text, "%x", &calendar, user) : 0;
    if (user) freelocale(user);
    if (length == 0) return Fail(ERROR_INVALID_PARAMETER);
    const std::u16string wide = platform::Widen(std::string_view(text, length));
    // Counts the terminating null: a date of 10 characters needs 11. The same count is returned
    // after a copy.
    const int needed = static_cast<int>(wide.size()) + 1;
    if (size == 0) return needed;
    // Fails before anything is written, so the buffer never holds a cut-off date.
    if (size < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(buffer, wide.c_str(), static_cast<size_t>(needed) * sizeof(WCHAR));
    return needed;
}
