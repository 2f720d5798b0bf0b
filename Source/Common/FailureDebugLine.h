// The debugger lines that failure sites of the service and the scanner
// manager write beside their trace records:
//   "Class"::"Method" at line N  - <message text of the code>\n
//   "Class"::"Method" at line N WIN32API code E <system text of the error>
#pragma once

#include <string>

#include "Platform/Windows.h"

// The message form, with the code's text from the message library (empty
// when the library or the message is missing).
std::u16string ComposeMessageDebugLine(LPCWSTR className, LPCWSTR methodName, int line, HRESULT code);
// The system-error form for a failed system call; no line feed is added.
std::u16string ComposeSystemErrorDebugLine(LPCWSTR className, LPCWSTR methodName, int line, DWORD error);

// Compose and send to the debugger output in one piece, so that lines of
// different threads never interleave.
void DebugMessageLine(LPCWSTR className, LPCWSTR methodName, int line, HRESULT code);
void DebugSystemErrorLine(LPCWSTR className, LPCWSTR methodName, int line, DWORD error);
