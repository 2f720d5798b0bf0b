/*
 * Builds the property sheet's pages and joins each page object to its dialog window. Create passes
 * the object to the sheet in lParam; PageCallback notes it in t_creating just before the window is
 * made, and DialogProcedure stores it in the window at the first message. From then on Dispatch
 * hands messages to the virtual handlers. The page object is deleted when the sheet releases the
 * page, so nothing else may delete it.
 */
#include "SettingsPages.h"

#include "AntivirusPage.h"
#include "ConsoleResources.h"
#include "FtpPage.h"
#include "GeneralPage.h"
#include "HttpPage.h"
#include "ModuleResources.h"
#include "ServerConnection.h"
#include "UpdatePage.h"

namespace ubraconsole {
namespace {

// The page whose window the calling thread's sheet is making: the first
// message of the window binds it.
thread_local SettingsPage* t_creating = nullptr;

}  // namespace

SettingsPage::SettingsPage(UINT templateId, MainNode* node) : templateId_(templateId), node_(node) {}

HPROPSHEETPAGE SettingsPage::Create()
{
    PROPSHEETPAGEW page{};
    page.dwSize = sizeof page;
    page.dwFlags = PSP_USECALLBACK;
    page.hInstance = ModuleInstance();
    page.pszTemplate = MAKEINTRESOURCEW(templateId_);
    page.pfnDlgProc = &SettingsPage::DialogProcedure;
    page.lParam = reinterpret_cast<LPARAM>(this);
    page.pfnCallback = &SettingsPage::PageCallback;
    const HPROPSHEETPAGE handle = CreatePropertySheetPageW(&page);
    // No page exists to send PSPCB_RELEASE, so the object is deleted here; the caller must not
    // touch it after a null result.
    if (!handle) delete this;
    return handle;
}

// The result counts only for PSPCB_CREATE, where a nonzero value lets the dialog be created.
UINT SettingsPage::PageCallback(HWND, UINT message, PROPSHEETPAGEW* page)
{
    auto* self = reinterpret_cast<SettingsPage*>(page->lParam);
    if (message == PSPCB_CREATE) t_creating = self;
    if (message == PSPCB_RELEASE) delete self;
    return 1;
}

INT_PTR SettingsPage::DialogProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* self = reinterpret_cast<SettingsPage*>(GetWindowLongPtrW(window, DWLP_USER));
    // Binding at the first message, not at WM_INITDIALOG, matters because a dialog gets messages
    // such as WM_SETFONT earlier. Clearing t_creating keeps a later window from taking the same
    // page.
    if (!self && t_creating) {
        self = t_creating;
        t_creating = nullptr;
        self->window_ = window;
        SetWindowLongPtrW(window, DWLP_USER, reinterpret_cast<LONG_PTR>(self));
    }
    return self ? self->Dispatch(message, wParam, lParam) : FALSE;
}

INT_PTR SettingsPage::Dispatch(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG: return OnInitDialog();
    case WM_COMMAND: OnCommand(LOWORD(wParam), HIWORD(wParam)); return TRUE;
    case WM_TIMER: OnTimer(wParam); return TRUE;
    case WM_NOTIFY: {
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        LRESULT answer = 0;
        switch (header->code) {
        case PSN_APPLY: answer = OnApply(); break;
        case PSN_SETACTIVE: answer = OnSetActive(); break;
        case PSN_HELP: answer = 1; break;
        default:
            // The controls' own notifications (a picker's change, ...).
            return OnControlNotify(*header) ? TRUE : FALSE;
        }
        // A dialog procedure returns only whether it handled the message; the sheet reads the
        // notification's real answer, such as PSNRET_NOERROR, from DWLP_MSGRESULT.
        SetWindowLongPtrW(window_, DWLP_MSGRESULT, answer);
        return TRUE;
    }
    default: return FALSE;
    }
}

void SettingsPage::MarkChanged()
{
    // Setting a control's text from code sends the same change notification as typing does, so
    // changes made inside a FillScope are ignored.
    if (!Filling()) PropSheet_Changed(GetParent(window_), window_);
}

CComPtr<ICfgMgr> SettingsPage::Config() const { return Node().Connection()->configManager(); }

CComPtr<IWatchdog> SettingsPage::Watchdog() const { return Node().Connection()->watchdog(); }

// The watchdog hands out a plain IUnknown, which is then asked for the facade; a failure at any
// step gives null.
CComPtr<IUpdaterFacade> SettingsPage::UpdaterFacade() const
{
    const CComPtr<IWatchdog> watchdog = Watchdog();
    if (!watchdog) return {};
    CComPtr<IUnknown> unknown;
    if (FAILED(watchdog->requestUpdaterFacade(&unknown)) || !unknown) return {};
    CComPtr<IUpdaterFacade> facade;
    unknown->QueryInterface(IID_IUpdaterFacade, reinterpret_cast<void**>(&facade));
    return facade;
}

const std::u16string& SettingsPage::ServerName() const { return Node().Connection()->ServerName(); }

// An unknown template gives null and creates nothing. Otherwise Create decides the page object's
// fate, so it is not deleted here.
HPROPSHEETPAGE MakeSettingsPage(UINT templateId, MainNode* node)
{
    SettingsPage* page = nullptr;
    switch (templateId) {
    case IDD_GENERAL_PAGE: page = new GeneralPage(node); break;
    case IDD_FTP_PAGE: page = new FtpPage(node); break;
    case IDD_HTTP_PAGE: page = new HttpPage(node); break;
    case IDD_ANTIVIRUS_PAGE: page = new AntivirusPage(node); break;
    case IDD_UPDATE_PAGE: page = new UpdatePage(node); break;
    default: return nullptr;
    }
    return page->Create();
}

}  // namespace ubraconsole
