// The web filter's records, written to its module's tracer ("ubraweb").
#pragma once

#include <string>

#include "Common/TraceLine.h"
#include "Common/TraceLocation.h"
#include "Platform/Windows.h"

namespace webfilter {

void TraceRecord(const CTraceLocation& location, LONG level, HRESULT code, const std::u16string& text);
// A verdict line: log file, short form and debugger (0x31), level 3.
void TraceVerdict(const CTraceLocation& location, const std::string& text);

}  // namespace webfilter

#define WEB_ERROR(code, text) ::webfilter::TraceRecord(TRACE_LOCATION(), TRACE_LEVEL_ERROR, (code), (text))
#define WEB_WARNING(code, text) ::webfilter::TraceRecord(TRACE_LOCATION(), TRACE_LEVEL_WARNING, (code), (text))
#define WEB_INFO(code, text) ::webfilter::TraceRecord(TRACE_LOCATION(), TRACE_LEVEL_INFO, (code), (text))
#define WEB_VERDICT(text) ::webfilter::TraceVerdict(TRACE_LOCATION(), (text))
