// Property sheets and wizards.
//
// A sheet is a dialog of the model with a page area, a tab control (not in a
// wizard) and its buttons: OK, Cancel, Apply and Help, or Back, Next, Finish
// and Cancel for a wizard. A page's dialog is made the first time the page
// is shown (PSPCB_CREATE first, then WM_INITDIALOG with the page's record);
// pages never shown are never made and get no notifications.
//
// The order of notifications:
// - a page shown: PSN_SETACTIVE (an answer of -1 skips to the next page in a
//   wizard, or keeps the page from being shown in a sheet);
// - leaving a page (another tab, Next, Back, OK, Apply): PSN_KILLACTIVE; TRUE
//   in DWLP_MSGRESULT keeps the page;
// - OK and Apply: PSN_KILLACTIVE to the current page, then PSN_APPLY to every
//   made page in page order (PSHNOTIFY.lParam TRUE for OK);
//   PSNRET_INVALID_NOCHANGEPAGE stops there and the sheet stays open on its
//   page, PSNRET_INVALID stops and shows the refusing page; after the last
//   page OK closes the sheet and Apply is disabled again (PSM_CHANGED enables
//   it);
// - Cancel: PSN_QUERYCANCEL to the current page (TRUE keeps the sheet), then
//   PSN_RESET to every made page;
// - Next and Back: PSN_WIZNEXT or PSN_WIZBACK to the current page (-1 stays, 0
//   moves one page, a template id moves to that page), then PSN_KILLACTIVE and
//   the new page's PSN_SETACTIVE; Finish: PSN_WIZFINISH (non-zero keeps the
//   wizard open), then the wizard closes;
// - Help: PSN_HELP to the current page.
// When the sheet ends every page is destroyed and every page's callback gets
// PSPCB_RELEASE, made or not.
#pragma once

#include "Platform/Ui/Controls.h"
#include "Platform/Ui/Dialogs.h"

struct _PSP;
typedef _PSP* HPROPSHEETPAGE;

struct PROPSHEETPAGEW;
typedef UINT (*LPFNPSPCALLBACKW)(HWND window, UINT message, PROPSHEETPAGEW* page);

#define PSP_DEFAULT 0x00000000u
#define PSP_DLGINDIRECT 0x00000001u
#define PSP_USEHICON 0x00000002u
#define PSP_USEICONID 0x00000004u
#define PSP_USETITLE 0x00000008u
#define PSP_RTLREADING 0x00000010u
#define PSP_HASHELP 0x00000020u
#define PSP_USEREFPARENT 0x00000040u
#define PSP_USECALLBACK 0x00000080u
#define PSP_PREMATURE 0x00000400u
#define PSP_HIDEHEADER 0x00000800u
#define PSP_USEHEADERTITLE 0x00001000u
#define PSP_USEHEADERSUBTITLE 0x00002000u

#define PSPCB_ADDREF 0u
#define PSPCB_RELEASE 1u
#define PSPCB_CREATE 2u

struct PROPSHEETPAGEW {
    DWORD dwSize;
    DWORD dwFlags;
    HINSTANCE hInstance;
    union {
        LPCWSTR pszTemplate;
        LPCDLGTEMPLATEW pResource;
    };
    union {
        HICON hIcon;
        LPCWSTR pszIcon;
    };
    LPCWSTR pszTitle;
    DLGPROC pfnDlgProc;
    LPARAM lParam;
    LPFNPSPCALLBACKW pfnCallback;
    UINT* pcRefParent;
    LPCWSTR pszHeaderTitle;
    LPCWSTR pszHeaderSubTitle;
};
typedef PROPSHEETPAGEW* LPPROPSHEETPAGEW;
typedef const PROPSHEETPAGEW* LPCPROPSHEETPAGEW;

#define PSH_DEFAULT 0x00000000u
#define PSH_PROPTITLE 0x00000001u
#define PSH_USEHICON 0x00000002u
#define PSH_USEICONID 0x00000004u
#define PSH_PROPSHEETPAGE 0x00000008u
#define PSH_WIZARDHASFINISH 0x00000010u
#define PSH_WIZARD 0x00000020u
#define PSH_USEPSTARTPAGE 0x00000040u
#define PSH_NOAPPLYNOW 0x00000080u
#define PSH_USECALLBACK 0x00000100u
#define PSH_HASHELP 0x00000200u
#define PSH_MODELESS 0x00000400u
#define PSH_RTLREADING 0x00000800u
#define PSH_WIZARDCONTEXTHELP 0x00001000u
#define PSH_WATERMARK 0x00008000u
#define PSH_USEHBMWATERMARK 0x00010000u
#define PSH_USEHPLWATERMARK 0x00020000u
#define PSH_STRETCHWATERMARK 0x00040000u
#define PSH_HEADER 0x00080000u
#define PSH_USEHBMHEADER 0x00100000u
#define PSH_USEPAGELANG 0x00200000u
#define PSH_WIZARD97 0x01000000u
#define PSH_NOCONTEXTHELP 0x02000000u

typedef int (*PFNPROPSHEETCALLBACK)(HWND sheet, UINT message, LPARAM lParam);
#define PSCB_INITIALIZED 1u
#define PSCB_PRECREATE 2u

struct PROPSHEETHEADERW {
    DWORD dwSize;
    DWORD dwFlags;
    HWND hwndParent;
    HINSTANCE hInstance;
    union {
        HICON hIcon;
        LPCWSTR pszIcon;
    };
    LPCWSTR pszCaption;
    UINT nPages;
    union {
        UINT nStartPage;
        LPCWSTR pStartPage;
    };
    union {
        LPCPROPSHEETPAGEW ppsp;
        HPROPSHEETPAGE* phpage;
    };
    PFNPROPSHEETCALLBACK pfnCallback;
    union {
        HBITMAP hbmWatermark;
        LPCWSTR pszbmWatermark;
    };
    HPALETTE hplWatermark;
    union {
        HBITMAP hbmHeader;
        LPCWSTR pszbmHeader;
    };
};
typedef PROPSHEETHEADERW* LPPROPSHEETHEADERW;
typedef const PROPSHEETHEADERW* LPCPROPSHEETHEADERW;

// Copies the page record (all dwSize bytes of it) and calls its callback
// with PSPCB_ADDREF.
HPROPSHEETPAGE CreatePropertySheetPageW(LPCPROPSHEETPAGEW page);
// For a page that no sheet took: its callback gets PSPCB_RELEASE.
BOOL DestroyPropertySheetPage(HPROPSHEETPAGE page);
// Modal (runs a message loop on the calling thread until the sheet ends):
// 1 when the sheet ended with OK or Finish, 0 with Cancel, -1 when it could
// not be made. With PSH_MODELESS: the sheet's window at once.
INT_PTR PropertySheetW(LPCPROPSHEETHEADERW header);

// Notifications of a page (WM_NOTIFY with a PSHNOTIFY).
#define PSN_FIRST (0u - 200u)
#define PSN_SETACTIVE (PSN_FIRST - 0)
#define PSN_KILLACTIVE (PSN_FIRST - 1)
#define PSN_APPLY (PSN_FIRST - 2)
#define PSN_RESET (PSN_FIRST - 3)
#define PSN_HELP (PSN_FIRST - 5)
#define PSN_WIZBACK (PSN_FIRST - 6)
#define PSN_WIZNEXT (PSN_FIRST - 7)
#define PSN_WIZFINISH (PSN_FIRST - 8)
#define PSN_QUERYCANCEL (PSN_FIRST - 9)
#define PSN_GETOBJECT (PSN_FIRST - 10)
#define PSN_TRANSLATEACCELERATOR (PSN_FIRST - 12)
#define PSN_QUERYINITIALFOCUS (PSN_FIRST - 13)
#define PSNRET_NOERROR 0
#define PSNRET_INVALID 1
#define PSNRET_INVALID_NOCHANGEPAGE 2
#define PSNRET_MESSAGEHANDLED 3
struct PSHNOTIFY {
    NMHDR hdr;
    LPARAM lParam;
};
typedef PSHNOTIFY* LPPSHNOTIFY;

// Messages to the sheet (a page sends them to its parent).
#define PSM_SETCURSEL (WM_USER + 101)
#define PSM_REMOVEPAGE (WM_USER + 102)
#define PSM_ADDPAGE (WM_USER + 103)
#define PSM_CHANGED (WM_USER + 104)
#define PSM_RESTARTWINDOWS (WM_USER + 105)
#define PSM_REBOOTSYSTEM (WM_USER + 106)
#define PSM_CANCELTOCLOSE (WM_USER + 107)
#define PSM_QUERYSIBLINGS (WM_USER + 108)
#define PSM_UNCHANGED (WM_USER + 109)
#define PSM_APPLY (WM_USER + 110)
#define PSM_SETWIZBUTTONS (WM_USER + 112)
#define PSM_PRESSBUTTON (WM_USER + 113)
#define PSM_SETCURSELID (WM_USER + 114)
#define PSM_GETTABCONTROL (WM_USER + 116)
#define PSM_ISDIALOGMESSAGE (WM_USER + 117)
#define PSM_GETCURRENTPAGEHWND (WM_USER + 118)
#define PSM_SETTITLEW (WM_USER + 120)
#define PSM_SETFINISHTEXTW (WM_USER + 121)
#define PSM_SETHEADERTITLEW (WM_USER + 126)
#define PSM_SETHEADERSUBTITLEW (WM_USER + 128)
#define PSM_HWNDTOINDEX (WM_USER + 129)
#define PSM_INDEXTOHWND (WM_USER + 130)
#define PSM_PAGETOINDEX (WM_USER + 131)
#define PSM_INDEXTOPAGE (WM_USER + 132)
#define PSM_GETRESULT (WM_USER + 135)

#define PSWIZB_BACK 0x00000001u
#define PSWIZB_NEXT 0x00000002u
#define PSWIZB_FINISH 0x00000004u
#define PSWIZB_DISABLEDFINISH 0x00000008u

#define PSBTN_BACK 0
#define PSBTN_NEXT 1
#define PSBTN_FINISH 2
#define PSBTN_OK 3
#define PSBTN_APPLYNOW 4
#define PSBTN_CANCEL 5
#define PSBTN_HELP 6

// Control ids of the sheet's own controls.
#define IDC_PS_TABCONTROL 0x3020
#define ID_APPLY_NOW 0x3021
#define ID_WIZBACK 0x3023
#define ID_WIZNEXT 0x3024
#define ID_WIZFINISH 0x3025

inline LRESULT PropSheet_Changed(HWND sheet, HWND page)
{
    return SendMessageW(sheet, PSM_CHANGED, reinterpret_cast<WPARAM>(page), 0);
}
inline LRESULT PropSheet_UnChanged(HWND sheet, HWND page)
{
    return SendMessageW(sheet, PSM_UNCHANGED, reinterpret_cast<WPARAM>(page), 0);
}
// Both are posted, as on Windows: they take effect when the sheet's thread
// next reads its queue.
inline BOOL PropSheet_SetWizButtons(HWND sheet, DWORD flags)
{
    return PostMessageW(sheet, PSM_SETWIZBUTTONS, 0, static_cast<LPARAM>(flags));
}
inline BOOL PropSheet_PressButton(HWND sheet, int button)
{
    return PostMessageW(sheet, PSM_PRESSBUTTON, static_cast<WPARAM>(button), 0);
}
inline BOOL PropSheet_SetCurSel(HWND sheet, HPROPSHEETPAGE page, int index)
{
    return static_cast<BOOL>(SendMessageW(sheet, PSM_SETCURSEL, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(page)));
}
inline HWND PropSheet_GetCurrentPageHwnd(HWND sheet)
{
    return reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
}
