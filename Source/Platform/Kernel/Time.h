// Clocks and calendar times. FILETIME counts 100 ns since 1601-01-01 00:00
// UTC; SYSTEMTIME is its calendar form. Local time follows the TZ environment
// (the zone database of the machine otherwise).
#pragma once

#include "Platform/Base/Types.h"

// Milliseconds since the machine started (suspended time included); the
// 32-bit form wraps after 49.7 days.
DWORD GetTickCount();
ULONGLONG GetTickCount64();
// A monotonic counter at 10 MHz.
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);

void GetSystemTimeAsFileTime(LPFILETIME time);
void GetSystemTime(LPSYSTEMTIME time);
void GetLocalTime(LPSYSTEMTIME time);
// ERROR_INVALID_PARAMETER for a FILETIME above 0x7FFFFFFFFFFFFFFF or a
// SYSTEMTIME field out of range (years 1601 to 30827; wDayOfWeek is ignored).
BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime);
BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, LPFILETIME fileTime);
// As on Windows, both directions use the zone's offset from UTC now (daylight
// saving time as it is now), so that they are exact inverses.
BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, LPFILETIME localFileTime);
BOOL LocalFileTimeToFileTime(const FILETIME* localFileTime, LPFILETIME fileTime);
// -1, 0 or 1.
LONG CompareFileTime(const FILETIME* first, const FILETIME* second);

// A date in the user's short date format: the one of the locale that the
// LC_ALL, LC_TIME or LANG environment names (strftime's "%x"), "C" when none.
// Only LOCALE_USER_DEFAULT with DATE_SHORTDATE and no picture of the
// caller's. The length with the terminator (the size needed when `size` is
// 0); 0 with ERROR_INSUFFICIENT_BUFFER, ERROR_INVALID_FLAGS or
// ERROR_INVALID_PARAMETER.
typedef DWORD LCID;
#define LOCALE_USER_DEFAULT 0x0400u
#define DATE_SHORTDATE 0x00000001u
int GetDateFormatW(LCID locale, DWORD flags, const SYSTEMTIME* date, LPCWSTR format, LPWSTR buffer, int size);
