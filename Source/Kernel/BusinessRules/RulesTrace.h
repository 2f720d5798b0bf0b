// Trace records of the business rules, written to the module's tracer
// ("ubrabr"): errors and warnings with their code and text, and the verdict
// lines that also go to the log file and the debugger in the short form.
#pragma once

#include <string>

#include "Common/TraceLine.h"
#include "Common/TraceLocation.h"
#include "Platform/Windows.h"

namespace rules {

// Destinations of the verdict lines: log file, debugger, short form.
constexpr DWORD kVerdictLineFlags = 0x31;

void Trace(const CTraceLocation& location, LONG level, HRESULT code, const std::u16string& text, DWORD flags = 0);

}  // namespace rules

#define RULES_ERROR(code, text) ::rules::Trace(TRACE_LOCATION(), TRACE_LEVEL_ERROR, (code), (text))
#define RULES_WARNING(code, text) ::rules::Trace(TRACE_LOCATION(), TRACE_LEVEL_WARNING, (code), (text))
#define RULES_VERDICT_LINE(text) \
    ::rules::Trace(TRACE_LOCATION(), TRACE_LEVEL_WARNING, S_OK, (text), ::rules::kVerdictLineFlags)
