// Log names beside the program: the program's path without its extension,
// followed by a suffix. A library loaded into a program gets the program's
// path, so the service and the scanner it hosts log side by side.
#pragma once

#include <string>

#include "Platform/Windows.h"

// The extensions cut from a program's path, compared without regard to case.
// Linux programs usually have none: their path is then used as it is.
extern const WCHAR* const kModuleExtensions[3];

// `out` := the main module's path, cut as above, followed by `suffix`.
// S_OK; E_FAIL (out unchanged) when the module's path is empty; the Win32
// error of reading the module's path as an HRESULT.
HRESULT MakeModuleLogPath(std::u16string& out, LPCWSTR suffix);
// The same from a given program path.
HRESULT MakeLogPathFrom(const std::u16string& programPath, LPCWSTR suffix, std::u16string& out);

// 0: `path` ended in `suffix` (any case) and is cut before it; 1: it ends
// otherwise; -1: it is shorter than the suffix.
int CutSuffixNoCase(std::u16string& path, const std::u16string& suffix);
