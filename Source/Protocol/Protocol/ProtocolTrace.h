// Error records of the FTP data buffer.
#pragma once

#include "Common/TraceLocation.h"
#include "Platform/Windows.h"

namespace protocol {

void TraceError(const CTraceLocation& location, HRESULT code, LPCWSTR text = nullptr);

}  // namespace protocol

#define PROTOCOL_ERROR(code, ...) ::protocol::TraceError(TRACE_LOCATION(), (code) __VA_OPT__(, ) __VA_ARGS__)
