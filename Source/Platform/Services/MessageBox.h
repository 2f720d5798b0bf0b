// Message boxes. Programs here have no desktop: the caption and the text go to
// standard error, one line, and the box is answered as if its first button
// (OK) was pressed.
#pragma once

#include "Platform/Base/Types.h"

#define MB_OK 0x00000000u
#define MB_OKCANCEL 0x00000001u
#define MB_ICONERROR 0x00000010u
#define MB_ICONWARNING 0x00000030u
#define MB_ICONINFORMATION 0x00000040u
#define IDOK 1
#define IDCANCEL 2

int MessageBoxW(HWND window, LPCWSTR text, LPCWSTR caption, UINT type);
