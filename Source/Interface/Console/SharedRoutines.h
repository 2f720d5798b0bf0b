// The small routines the console's parts share: error texts from the message
// library, failure messages, time conversion and task-memory strings.
#pragma once

#include <string>

#include "Platform/Windows.h"

// The text of an HRESULT (the system's own facilities from the message
// library beside the module, others from the system's table), without its
// trailing line breaks and one final full stop; at most `size` - 1
// characters and a terminator. 0 when there is no text.
int InfFormatResultTMessage(HRESULT code, LPWSTR buffer, int size);

// Unloads the message library (the module's end).
void FreeMessageLibrary();

// A console sentence (string `id`) followed by ": " and the code's text when
// there is one.
std::u16string messageWithError(HRESULT code, UINT id);

// Local time to UTC and back, through FILETIME with the current time-zone rules.
SYSTEMTIME localToUtc(const SYSTEMTIME& local);
SYSTEMTIME utcToLocal(const SYSTEMTIME& utc);

namespace ubraconsole {

// A task-memory copy of a text (the receiver frees it); null when out of memory.
LPOLESTR CopyToTaskMemory(std::u16string_view text);

}  // namespace ubraconsole
