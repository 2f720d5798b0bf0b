// Error and warning records of the FTP data buffer and of the FTP control
// channel's parsers.
#pragma once

#include "Common/TraceLocation.h"
#include "Platform/Windows.h"

namespace protocol {

void TraceError(const CTraceLocation& location, HRESULT code, LPCWSTR text = nullptr);
void TraceWarning(const CTraceLocation& location, HRESULT code, LPCWSTR text = nullptr);

}  // namespace protocol

#define PROTOCOL_ERROR(code, ...) ::protocol::TraceError(TRACE_LOCATION(), (code) __VA_OPT__(, ) __VA_ARGS__)
#define PROTOCOL_WARNING(code, ...) ::protocol::TraceWarning(TRACE_LOCATION(), (code) __VA_OPT__(, ) __VA_ARGS__)
