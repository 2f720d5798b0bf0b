// Warning records of the configuration client. A failed read never fails the
// connection: it is written down and the client falls back to scanning or to
// a default.
#pragma once

#include <string>

#include "Common/TraceLocation.h"
#include "Platform/Windows.h"

namespace configclient {

void TraceWarning(const CTraceLocation& location, HRESULT code, const std::u16string& text);

}  // namespace configclient

#define CONFIG_WARNING(code, text) ::configclient::TraceWarning(TRACE_LOCATION(), (code), (text))
