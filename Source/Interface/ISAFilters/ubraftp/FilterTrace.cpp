/*
 * Fills one record per call and emits it at once; a null text is left out.
 */
#include "FilterTrace.h"

#include "Common/TraceRecord.h"

namespace filters {

void Trace(const CTraceLocation& location, LONG level, HRESULT code, LPCWSTR text)
{
    CTraceRecord record;
    record.SetLocation(location).SetCode(code).SetLevel(level);
    if (text) record.AppendText(text);
    record.Emit();
}

}  // namespace filters
