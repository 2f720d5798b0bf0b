// The types of the window model: rectangles, window and dialog procedures,
// notification headers, GDI handles, and the word-packing macros that
// messages use.
#pragma once

#include "Platform/Base/Errors.h"
#include "Platform/Base/Types.h"
#include "Platform/Kernel/Messages.h"

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
typedef RECT* LPRECT;
typedef const RECT* LPCRECT;

struct SIZE {
    LONG cx;
    LONG cy;
};

typedef WORD ATOM;
typedef DWORD COLORREF;
// These handle types are all the same type to the compiler, so passing one kind for another is not
// caught.
typedef HANDLE HBITMAP;
typedef HANDLE HICON;
typedef HANDLE HFONT;
typedef HANDLE HMENU;
typedef HANDLE HBRUSH;
typedef HANDLE HDC;
typedef HANDLE HPALETTE;
typedef HANDLE HGDIOBJ;
typedef HANDLE HCURSOR;
typedef HANDLE HRSRC;

typedef LRESULT (*WNDPROC)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
typedef INT_PTR (*DLGPROC)(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
typedef void (*TIMERPROC)(HWND window, UINT message, UINT_PTR id, DWORD time);

// The header of every WM_NOTIFY record.
struct NMHDR {
    HWND hwndFrom;
    UINT_PTR idFrom;
    UINT code;
};
typedef NMHDR* LPNMHDR;

struct CREATESTRUCTW {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    // Height comes before width and y before x, the reverse of CreateWindowExW's parameters; an
    // initialiser in parameter order would swap them.
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCWSTR lpszName;
    LPCWSTR lpszClass;
    DWORD dwExStyle;
};

// The result is unsigned: a packed co-ordinate of -1 comes out as 0xFFFF and needs a cast to a
// signed 16-bit type.
#define LOWORD(l) ((WORD)(((DWORD_PTR)(l)) & 0xffff))
#define HIWORD(l) ((WORD)((((DWORD_PTR)(l)) >> 16) & 0xffff))
#define LOBYTE(w) ((BYTE)(((DWORD_PTR)(w)) & 0xff))
#define HIBYTE(w) ((BYTE)((((DWORD_PTR)(w)) >> 8) & 0xff))
#define MAKEWORD(a, b) ((WORD)(((BYTE)(((DWORD_PTR)(a)) & 0xff)) | ((WORD)((BYTE)(((DWORD_PTR)(b)) & 0xff))) << 8))
// The low word comes first: MAKELONG(0x5678, 0x1234) is 0x12345678.
#define MAKELONG(a, b) ((LONG)(((WORD)(((DWORD_PTR)(a)) & 0xffff)) | ((DWORD)((WORD)(((DWORD_PTR)(b)) & 0xffff))) << 16))
// The step through DWORD stops sign extension where WPARAM is 64 bits wide: MAKELONG(0, 0x8000) is
// negative as a LONG, but the result here stays 0x80000000.
#define MAKEWPARAM(l, h) ((WPARAM)(DWORD)MAKELONG(l, h))
#define MAKELPARAM(l, h) ((LPARAM)(DWORD)MAKELONG(l, h))
#define MAKELRESULT(l, h) ((LRESULT)(DWORD)MAKELONG(l, h))
// Red lies in the lowest byte: RGB(0x11, 0x22, 0x33) is 0x00332211.
#define RGB(r, g, b) ((COLORREF)(((BYTE)(r) | ((WORD)((BYTE)(g)) << 8)) | (((DWORD)(BYTE)(b)) << 16)))
#define GetRValue(rgb) (LOBYTE(rgb))
#define GetGValue(rgb) (LOBYTE(((WORD)(rgb)) >> 8))
#define GetBValue(rgb) (LOBYTE((rgb) >> 16))

// Resource names: a number below 0x10000 stands in the pointer's place.
#define MAKEINTRESOURCEW(i) ((LPWSTR)((ULONG_PTR)((WORD)(i))))
// A null pointer passes this test too, as number 0.
#define IS_INTRESOURCE(r) ((((ULONG_PTR)(r)) >> 16) == 0)
