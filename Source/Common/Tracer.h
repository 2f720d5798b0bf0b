// The tracer of this module: one log file with rotation, the event log (source
// "UBRA") and the debugger output. Each module that links the common runtime
// (built with hidden visibility) has its own tracer state and lock.
#pragma once

#include <string>

#include "Common/TraceLine.h"

class CTracer {
public:
    // The log file is `name` + ".log", created when missing and appended to.
    static HRESULT Init(LPCWSTR name, DWORD defaultFlags, LPCWSTR sourceTag);
    static HRESULT Uninit(LPCWSTR sourceTag);
    static HRESULT Write(const TraceLineT& line);

    // "INFO" (0-1), "WARNING" (2-3), "ERROR" (4-7), "UNKNOWN" (-1), else empty.
    static std::u16string LevelName(LONG level);
    // The current local time formatted with a strftime pattern (at most 64
    // characters; empty when formatting fails).
    static std::u16string TimeStamp(LPCWSTR pattern);
    static std::u16string TimeStamp(LPCWSTR pattern, const SYSTEMTIME& time);

    // The event type that a level is reported with.
    static WORD EventTypeOf(LONG level);

    // A log reaching this size is rotated before the next line.
    static constexpr LONGLONG kRotateSize = 0xA00000;
    // The event source that every tracer reports under, whatever its tag.
    static constexpr const WCHAR* kEventSource = u"UBRA";
};
