// Bytes of a peer quoted in a trace record: cut to a bounded length and with
// control characters escaped, so that a client or server can neither flood
// the log nor forge lines in it.
#pragma once

#include <string>
#include <string_view>

// At most kQuotedBytes bytes of `bytes`, converted with the ANSI code page;
// C0 controls and DEL as \r, \n, \t or \xHH, a backslash as \\; a cut text
// ends in "...(N bytes)" with the whole length.
constexpr size_t kQuotedBytes = 256;
std::u16string QuoteOutsideText(std::string_view bytes);
