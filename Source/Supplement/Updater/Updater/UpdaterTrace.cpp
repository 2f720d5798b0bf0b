/*
 * Builds one trace record per call and emits it at once; the error functions then hand the code
 * back, so a caller can record a failure and return it in one statement.
 */
#include "UpdaterTrace.h"

#include "Common/TraceRecord.h"

namespace {

void Emit(const CTraceLocation& location, LONG level, HRESULT code, DWORD systemError, const std::u16string& text)
{
    CTraceRecord record;
    record.SetLocation(location).SetLevel(level).SetCode(code);
    if (systemError != 0) record.SetSystemError(systemError);
    if (!text.empty()) record.AppendText(text);
    record.Emit();
}

}  // namespace

HRESULT UpdaterError(const CTraceLocation& location, HRESULT code, const std::u16string& text)
{
    Emit(location, TRACE_LEVEL_ERROR, code, 0, text);
    return code;
}

HRESULT UpdaterSystemError(const CTraceLocation& location, DWORD error, const std::u16string& text)
{
    // A zero error would turn into S_OK and report the failure as success; ERROR_INVALID_FUNCTION
    // (1) gives 0x80070001.
    if (error == 0) error = ERROR_INVALID_FUNCTION;
    const HRESULT code = HRESULT_FROM_WIN32(error);
    Emit(location, TRACE_LEVEL_ERROR, code, error, text);
    return code;
}

void UpdaterInfo(const CTraceLocation& location, HRESULT code, const std::u16string& text)
{
    Emit(location, TRACE_LEVEL_INFO, code, 0, text);
}
