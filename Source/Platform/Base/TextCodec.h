// The texts that the system's own files write (the registry's file, the
// settings file): UTF-16 text in double quotes and FILETIME as UTC, each
// written and read back by one codec so that the files agree on every
// character and every tick.
//
// A quoted text is UTF-8 between double quotes, with \" \\ \n \r \t, and
// \uXXXX for the other control characters, DEL and any surrogate that is not
// half of a pair: every UTF-16 sequence comes back unchanged, lone surrogates
// included. A time is "YYYY-MM-DDTHH:MM:SS.fffffffZ", 100 ns units since 1601.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Platform/Base/Types.h"

namespace platform::text {

void AppendQuoted(std::string& out, std::u16string_view text);
std::string Quoted(std::u16string_view text);

// Where the quoted text whose opening quote stands at `begin` ends: just past
// its closing quote; npos when it has none.
size_t QuotedEnd(std::string_view text, size_t begin);
// The text between the quotes back in UTF-16. False, with the reason, for an
// unknown or short escape, a lone backslash at the end or a double quote that
// is not escaped.
bool Unquote(std::string_view body, std::u16string& out, std::string* reason = nullptr);

// Null for a count of ticks whose year has more than four digits (from the
// year 10000 on), which the form cannot hold.
std::optional<std::string> FileTimeText(ULONGLONG ticks);
// The fields may be written short ("2024-5-1T9:05:00.5Z"); a date or time that
// does not exist is refused.
bool ParseFileTimeText(std::string_view text, ULONGLONG& ticks);

}  // namespace platform::text
