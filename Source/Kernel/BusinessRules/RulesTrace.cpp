/*
 * Builds one trace record from location, code, level and flags, appends the text unless it is
 * empty, and emits it.
 */
#include "Kernel/BusinessRules/RulesTrace.h"

#include "Common/TraceLine.h"
#include "Common/TraceRecord.h"

namespace rules {

void Trace(const CTraceLocation& location, LONG level, HRESULT code, const std::u16string& text, DWORD flags)
{
    CTraceRecord record;
    record.SetLocation(location).SetCode(code).SetLevel(level).SetFlags(flags);
    if (!text.empty()) record.AppendText(text);
    record.Emit();
}

}  // namespace rules
