// One line handed to the tracer.
#pragma once

#include "Platform/Windows.h"

// Destination bits of a line and of a tracer's defaults.
constexpr DWORD TRACE_TO_FILE = 0x01;
constexpr DWORD TRACE_TO_EVENTLOG = 0x02;
constexpr DWORD TRACE_TO_DEBUGGER = 0x10;
constexpr DWORD TRACE_SHORT = 0x20;
// The bits that name a destination; a tracer whose defaults have none of them
// writes nothing at all.
constexpr DWORD TRACE_DESTINATIONS = 0x1F;

// Levels that the system's records use.
constexpr LONG TRACE_LEVEL_INFO = 1;
constexpr LONG TRACE_LEVEL_WARNING = 3;
constexpr LONG TRACE_LEVEL_ERROR = 4;
constexpr LONG TRACE_LEVEL_UNSET = -1;

struct TraceLineT {
    DWORD outputFlags;  // 0: the tracer's defaults
    LPCWSTR text;       // zero-terminated
    LONG level;
    LONG code;
    WORD facility;
};
