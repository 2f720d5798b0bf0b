// The header callbacks that judge transfer codings, ranges and content
// codings. Each is called with the record being parsed and the header's value
// (all values of repeated fields, one call each); 0 accepts, any other value
// is the status code of an error.
#pragma once

#include <string_view>

#include "Kernel/BusinessRules/HttpParser/HttpMessage.h"

using HttpHeaderCallback = LONG (*)(HttpMessage& record, std::string_view value);

LONG onTransferEncoding(HttpMessage& record, std::string_view value);
LONG onRange(HttpMessage& record, std::string_view value);
LONG onContentEncoding(HttpMessage& record, std::string_view value);

// The callback registered for a header name (compared without regard to
// case), or null.
HttpHeaderCallback findHeaderCallback(std::string_view name);
