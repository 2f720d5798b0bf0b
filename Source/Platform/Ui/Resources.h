// Resources of a module: string tables, dialog templates, bitmaps, icons,
// HTML-type files (the pictures of taskpads) and the version resource.
//
// A module carries its resources in its file: a resource script (.rc, in the
// subset that docs/platform.md lists) is compiled at build time and linked
// into the module (ubra_add_resources in Source/Platform/Ui/Resources.cmake);
// the resources are found by the module's handle, or by its file path for
// the version functions, while the module is loaded.
#pragma once

#include "Platform/Ui/WindowTypes.h"

// Resource types.
#define RT_CURSOR MAKEINTRESOURCEW(1)
#define RT_BITMAP MAKEINTRESOURCEW(2)
#define RT_ICON MAKEINTRESOURCEW(3)
#define RT_MENU MAKEINTRESOURCEW(4)
#define RT_DIALOG MAKEINTRESOURCEW(5)
#define RT_STRING MAKEINTRESOURCEW(6)
#define RT_RCDATA MAKEINTRESOURCEW(10)
#define RT_GROUP_ICON MAKEINTRESOURCEW(14)
#define RT_VERSION MAKEINTRESOURCEW(16)
#define RT_HTML MAKEINTRESOURCEW(23)

// A resource name or type is a number (MAKEINTRESOURCEW) or a text, compared
// without regard to case; "#123" names the number 123.
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
HRSRC FindResourceExW(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
// The resource's bytes, valid while the module is loaded.
LPVOID LockResource(HGLOBAL resource);
DWORD SizeofResource(HMODULE module, HRSRC resource);
BOOL FreeResource(HGLOBAL resource);

// String `id` of the module's string table: at most size - 1 characters and
// a terminator, the number copied back; 0 for a missing string. With a size
// of 0, `buffer` receives a read-only pointer to the text (not terminated)
// and the result is its length.
int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int size);

// GDI objects: bitmaps (from resources, or made) and icons.
struct BITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    LPVOID bmBits;
};
#define IMAGE_BITMAP 0u
#define IMAGE_ICON 1u
#define IMAGE_CURSOR 2u
#define LR_DEFAULTCOLOR 0x00000000u
#define LR_LOADTRANSPARENT 0x00000020u
#define LR_DEFAULTSIZE 0x00000040u
#define LR_SHARED 0x00008000u
HBITMAP LoadBitmapW(HINSTANCE instance, LPCWSTR name);
HICON LoadIconW(HINSTANCE instance, LPCWSTR name);
HANDLE LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int cx, int cy, UINT flags);
BOOL DeleteObject(HGDIOBJ object);
BOOL DestroyIcon(HICON icon);
// BITMAP of a bitmap (bmBits is null: the pixels are not handed out).
int GetObjectW(HGDIOBJ object, int size, LPVOID buffer);

// The version resource.
struct VS_FIXEDFILEINFO {
    DWORD dwSignature;  // 0xFEEF04BD
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;
    DWORD dwFileVersionLS;
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52);
// For a module of this process named by its path: the size of its version
// resource, or 0 (ERROR_RESOURCE_TYPE_NOT_FOUND) when it has none or is not
// loaded.
DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, LPDWORD handle);
BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD handle, DWORD size, LPVOID data);
// "\" gives the VS_FIXEDFILEINFO; "\StringFileInfo\<language><code page>\<name>"
// a text; "\VarFileInfo\Translation" the language and code-page pairs.
BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* value, UINT* length);
