// Message texts: the system's own codes from the message-table library, and
// the platform's texts of Win32 errors.
#pragma once

#include <string>

#include "Platform/Windows.h"

// The library that holds the texts of the system's HRESULTs.
#define UBRA_MESSAGE_LIBRARY u"UbraMsg.dll"
// The buffer size in characters that every caller of GetMessageText passes.
constexpr DWORD kMessageTextChars = 1023;

// Loads `library` as a data file for this one call and formats message
// `messageId` into `buffer` (at most `size` characters). Returns 0 or the
// Win32 error of the load or of the formatting; the buffer is left as it was
// when the library or the message is missing.
DWORD GetMessageText(LPCWSTR library, DWORD messageId, LPWSTR buffer, DWORD size);

// The system's text for a Win32 error, at most `maxChars` characters; empty
// when there is none.
std::u16string SystemErrorText(DWORD error, DWORD maxChars);
