/*
 * Builds one warning record from the caller's location, code and text and emits it, returning
 * nothing for callers to check.
 */
#include "Configuration/Configuration/ConfigTrace.h"

#include "Common/TraceRecord.h"

namespace configclient {

void TraceWarning(const CTraceLocation& location, HRESULT code, const std::u16string& text)
{
    CTraceRecord record;
    record.SetLocation(location).SetCode(code).SetLevel(TRACE_LEVEL_WARNING).AppendText(text);
    record.Emit();
}

}  // namespace configclient
