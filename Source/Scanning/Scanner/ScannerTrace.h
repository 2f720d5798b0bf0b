// Failure sites of the scanner manager: an error record for the module's
// tracer and, where the site asks for it, a debugger line naming the method.
#pragma once

#include "Common/TraceLocation.h"
#include "Platform/Windows.h"

namespace scanner {

// An error record (level 4) with the code and its facility.
void TraceError(const CTraceLocation& location, HRESULT code, LPCWSTR text = nullptr);
// An information record (level 1).
void TraceInfo(const CTraceLocation& location, HRESULT code, LPCWSTR text = nullptr);
// The debugger line of CScannerMgr::method with the text of the code.
void DebugLine(LPCWSTR method, int line, HRESULT code);
// Both: the record and the debugger line.
void TraceFailure(const CTraceLocation& location, LPCWSTR method, HRESULT code);

}  // namespace scanner

#define SCANNER_TRACE_ERROR(code) ::scanner::TraceError(TRACE_LOCATION(), (code))
#define SCANNER_FAILURE(method, code) ::scanner::TraceFailure(TRACE_LOCATION(), (method), (code))
#define SCANNER_DEBUG_LINE(method, code) ::scanner::DebugLine((method), __LINE__, (code))
