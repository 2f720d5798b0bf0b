/*
 * Sends scanner failures and notices to the tracer through Emit, to the debugger through
 * DebugMessageLine, or to both, with CScannerMgr as the fixed class name of the debugger line.
 */
#include "ScannerTrace.h"

#include "Common/FailureDebugLine.h"
#include "Common/TraceLine.h"
#include "Common/TraceRecord.h"

namespace scanner {

namespace {
constexpr const WCHAR* kClassName = u"CScannerMgr";

void Emit(const CTraceLocation& location, HRESULT code, LONG level, LPCWSTR text)
{
    CTraceRecord record;
    record.SetLocation(location).SetCode(code).SetLevel(level);
    if (text != nullptr) record.AppendText(text);
    record.Emit();
}
}  // namespace

void TraceError(const CTraceLocation& location, HRESULT code, LPCWSTR text)
{
    Emit(location, code, TRACE_LEVEL_ERROR, text);
}

void TraceInfo(const CTraceLocation& location, HRESULT code, LPCWSTR text)
{
    Emit(location, code, TRACE_LEVEL_INFO, text);
}

void DebugLine(LPCWSTR method, int line, HRESULT code) { DebugMessageLine(kClassName, method, line, code); }

void TraceFailure(const CTraceLocation& location, LPCWSTR method, HRESULT code)
{
    TraceError(location, code);
    // The line number comes from the location, so the record and the debugger line point at the
    // same call site.
    DebugMessageLine(kClassName, method, location.line, code);
}

}  // namespace scanner
