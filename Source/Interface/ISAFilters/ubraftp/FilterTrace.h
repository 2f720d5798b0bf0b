// Trace records of the application filters: level, code (with its
// facility), the site's file and line, and an optional text, written to the
// module's tracer.
#pragma once

#include "Common/TraceLine.h"
#include "Common/TraceLocation.h"
#include "Platform/Windows.h"

namespace filters {

void Trace(const CTraceLocation& location, LONG level, HRESULT code, LPCWSTR text = nullptr);

}  // namespace filters

#define FILTER_ERROR(code, text) ::filters::Trace(TRACE_LOCATION(), TRACE_LEVEL_ERROR, (code), (text))
#define FILTER_WARNING(code, text) ::filters::Trace(TRACE_LOCATION(), TRACE_LEVEL_WARNING, (code), (text))
#define FILTER_INFO(code) ::filters::Trace(TRACE_LOCATION(), TRACE_LEVEL_INFO, (code))
