#include "Protocol/Protocol/ProtocolTrace.h"

#include "Common/TraceRecord.h"

namespace protocol {

void TraceError(const CTraceLocation& location, HRESULT code, LPCWSTR text)
{
    CTraceRecord record;
    record.SetLocation(location).SetCode(code).SetLevel(TRACE_LEVEL_ERROR);
    if (text != nullptr) record.AppendText(text);
    record.Emit();
}

}  // namespace protocol
