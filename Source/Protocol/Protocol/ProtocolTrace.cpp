/*
 * Emits error and warning records through one shared helper, so the two public functions differ
 * only in the level they pass.
 */
#include "Protocol/Protocol/ProtocolTrace.h"

#include "Common/TraceRecord.h"

namespace protocol {

namespace {

void Trace(const CTraceLocation& location, LONG level, HRESULT code, LPCWSTR text)
{
    CTraceRecord record;
    record.SetLocation(location).SetCode(code).SetLevel(level);
    // A null text, the default in the header, gives a record without any.
    if (text != nullptr) record.AppendText(text);
    record.Emit();
}

}  // namespace

void TraceError(const CTraceLocation& location, HRESULT code, LPCWSTR text)
{
    Trace(location, TRACE_LEVEL_ERROR, code, text);
}

void TraceWarning(const CTraceLocation& location, HRESULT code, LPCWSTR text)
{
    Trace(location, TRACE_LEVEL_WARNING, code, text);
}

}  // namespace protocol
