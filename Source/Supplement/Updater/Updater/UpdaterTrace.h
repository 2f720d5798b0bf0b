// The updater's records: level-4 error records and level-1 information
// records to the module's tracer, written where a failure happens.
#pragma once

#include <string>

#include "Common/TraceLocation.h"
#include "Platform/Windows.h"

// An error record with `code` (and the text, when one is given); answers the code.
HRESULT UpdaterError(const CTraceLocation& location, HRESULT code, const std::u16string& text = {});
// An error record for a failed system call: the Win32 error with its text;
// answers the error as an HRESULT.
HRESULT UpdaterSystemError(const CTraceLocation& location, DWORD error, const std::u16string& text = {});
// An information record (level 1).
void UpdaterInfo(const CTraceLocation& location, HRESULT code, const std::u16string& text = {});
