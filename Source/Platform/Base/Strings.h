// UTF-16 text (WCHAR is char16_t, as on Windows) and the ANSI code page, which
// is UTF-8 here. Bytes that are not valid UTF-8 map to U+DC80+byte and back, so
// that every byte string survives a round trip and distinct inputs stay distinct.
#pragma once

#include <string>
#include <string_view>

#include "Platform/Base/Types.h"

#define CP_ACP 0u
#define CP_OEMCP 1u
#define CP_UTF8 65001u

namespace platform {

std::u16string Widen(std::string_view ansi);
std::string Narrow(std::u16string_view wide);
// Appends one code point (at most U+10FFFF) as UTF-8.
void AppendUtf8(std::string& out, char32_t c);

// Length of a zero-terminated wide text; 0 for null.
size_t WideLength(const WCHAR* text);
// Case-insensitive comparison (ASCII and Latin-1 letters), like lstrcmpiW.
int WideCompareNoCase(std::u16string_view a, std::u16string_view b);
std::u16string WideUpper(std::u16string_view text);
std::u16string WideLower(std::u16string_view text);

}  // namespace platform

// The Win32 conversions, with their results (0 and ERROR_INSUFFICIENT_BUFFER
// when the output is too small; -1 as a length means zero-terminated input).
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR input, int inputBytes, LPWSTR output, int outputChars);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR input, int inputChars, LPSTR output, int outputBytes,
                        LPCSTR defaultChar, BOOL* usedDefaultChar);
int lstrlenW(LPCWSTR text);
int lstrcmpiW(LPCWSTR a, LPCWSTR b);
int lstrcmpW(LPCWSTR a, LPCWSTR b);
