/*
 * Turns each call into one trace record, filled from the arguments and emitted before returning;
 * no state survives between calls.
 */
#include "Kernel/BusinessRules/WebFilter/WebTrace.h"

#include "Common/TraceLine.h"
#include "Common/TraceRecord.h"

namespace webfilter {

void TraceRecord(const CTraceLocation& location, LONG level, HRESULT code, const std::u16string& text)
{
    CTraceRecord record;
    record.SetLocation(location).SetCode(code).SetLevel(level);
    // With an empty text the record still goes out, carrying location, code and level alone.
    if (!text.empty()) record.AppendText(text);
    record.Emit();
}

void TraceVerdict(const CTraceLocation& location, const std::string& text)
{
    CTraceRecord record;
    record.SetLocation(location).SetCode(S_OK).SetLevel(TRACE_LEVEL_WARNING);
    record.SetFlags(TRACE_TO_FILE | TRACE_SHORT | TRACE_TO_DEBUGGER);
    // Verdicts arrive as narrow text, so they are widened to UTF-16 first.
    record.AppendText(platform::Widen(text));
    record.Emit();
}

}  // namespace webfilter
