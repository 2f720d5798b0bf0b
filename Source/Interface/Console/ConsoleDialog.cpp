/*
 * Binds C++ dialog objects to Win32 dialog windows and turns window messages into virtual calls.
 * The object's address arrives with WM_INITDIALOG, is kept in the window's DWLP_USER slot and is
 * read back for later messages until WM_DESTROY clears it. A modal dialog object stays with its
 * caller, while a page belongs to its sheet and is deleted in the page callback. A page's
 * notifications go from Dispatch through OnNotify to the handlers that a derived page overrides.
 */
#include "ConsoleDialog.h"

#include <vector>

#include "ModuleResources.h"

namespace ubraconsole {

std::u16string ConsoleDialog::ItemText(int id, int limit) const
{
    // The count given to GetDlgItemTextW includes the terminator, so a limit of 10 needs 11 units.
    // The length returned leaves it out, and 0 gives an empty string.
    std::vector<WCHAR> buffer(static_cast<size_t>(limit) + 1, 0);
    const UINT length = GetDlgItemTextW(window_, id, buffer.data(), limit + 1);
    return std::u16string(buffer.data(), length);
}

void ConsoleDialog::SetItemText(int id, std::u16string_view text) const
{
    // A view need not end in a zero, which the Win32 call requires, so a terminated copy is made.
    const std::u16string terminated(text);
    SetDlgItemTextW(window_, id, terminated.c_str());
}

void ConsoleDialog::Enable(int id, bool enabled) const { EnableWindow(Item(id), enabled ? TRUE : FALSE); }

int ConsoleDialog::Tell(std::u16string_view text, UINT style) const
{
    const std::u16string terminated(text);
    return MessageBoxW(window_, terminated.c_str(), u"", style);
}

int ConsoleDialog::TellString(UINT id, UINT style) const { return Tell(LoadText(id), style); }

INT_PTR ConsoleDialog::Route(ConsoleDialog* self, HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG && self) {
        self->window_ = window;
        SetWindowLongPtrW(window, DWLP_USER, reinterpret_cast<LONG_PTR>(self));
    } else {
        // Messages other than WM_INITDIALOG come with a null `self` and find their object here.
        self = reinterpret_cast<ConsoleDialog*>(GetWindowLongPtrW(window, DWLP_USER));
    }
    // What comes before WM_INITDIALOG (the font) has no object yet.
    return self ? self->Dispatch(message, wParam, lParam) : FALSE;
}

INT_PTR ConsoleDialog::Dispatch(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG: return OnInitDialog();
    case WM_COMMAND: OnCommand(LOWORD(wParam), HIWORD(wParam)); return TRUE;
    case WM_NOTIFY: {
        bool handled = true;
        const LRESULT answer = OnNotify(*reinterpret_cast<const NMHDR*>(lParam), handled);
        if (!handled) return FALSE;
        // The return value of a dialog procedure only says that the message was handled. The
        // answer itself, such as PSNRET_INVALID_NOCHANGEPAGE from OnApply, reaches the sender
        // through this slot.
        SetWindowLongPtrW(window_, DWLP_MSGRESULT, answer);
        return TRUE;
    }
    case WM_DESTROY:
        OnDestroy();
        // Cleared after OnDestroy, so that messages still to come, such as WM_NCDESTROY, no longer
        // reach the object.
        SetWindowLongPtrW(window_, DWLP_USER, 0);
        return FALSE;
    default: return FALSE;
    }
}

// ---- Modal dialogs ----

INT_PTR ModalDialog::Run(HWND fallbackOwner)
{
    // GetActiveWindow knows only the calling thread's windows and may return null, hence the
    // fallback.
    HWND owner = GetActiveWindow();
    if (!owner) owner = fallbackOwner;
    return DialogBoxParamW(ModuleInstance(), MAKEINTRESOURCEW(templateId_), owner, &ModalDialog::Procedure,
                           reinterpret_cast<LPARAM>(this));
}

INT_PTR ModalDialog::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return Route(message == WM_INITDIALOG ? reinterpret_cast<ModalDialog*>(lParam) : nullptr, window, message, wParam,
                 lParam);
}

// ---- Pages ----

HPROPSHEETPAGE ConsolePage::Create(UINT headerTitle, UINT headerSubtitle)
{
    PROPSHEETPAGEW page{};
    page.dwSize = sizeof page;
    page.dwFlags = PSP_USECALLBACK;
    page.hInstance = ModuleInstance();
    page.pszTemplate = MAKEINTRESOURCEW(templateId_);
    page.pfnDlgProc = &ConsolePage::Procedure;
    page.lParam = reinterpret_cast<LPARAM>(this);
    page.pfnCallback = &ConsolePage::PageCallback;
    if (headerTitle) {
        // The page structure holds just a pointer to the text, so the string is a member and lives
        // as long as the page.
        headerTitle_ = LoadText(headerTitle);
        page.dwFlags |= PSP_USEHEADERTITLE;
        page.pszHeaderTitle = headerTitle_.c_str();
    }
    if (headerSubtitle) {
        headerSubtitle_ = LoadText(headerSubtitle);
        page.dwFlags |= PSP_USEHEADERSUBTITLE;
        page.pszHeaderSubTitle = headerSubtitle_.c_str();
    }
    const HPROPSHEETPAGE handle = CreatePropertySheetPageW(&page);
    // After a null return the object no longer exists, so the caller must not touch it.
    if (!handle) delete this;
    return handle;
}

UINT ConsolePage::PageCallback(HWND, UINT message, PROPSHEETPAGEW* page)
{
    if (message == PSPCB_RELEASE && page) delete reinterpret_cast<ConsolePage*>(page->lParam);
    // For PSPCB_CREATE a zero here would keep the page from being created.
    return 1;
}

INT_PTR ConsolePage::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // A page's WM_INITDIALOG carries its PROPSHEETPAGEW, whose value is the page.
    ConsolePage* self = nullptr;
    if (message == WM_INITDIALOG && lParam)
        self = reinterpret_cast<ConsolePage*>(reinterpret_cast<const PROPSHEETPAGEW*>(lParam)->lParam);
    return Route(self, window, message, wParam, lParam);
}

LRESULT ConsolePage::OnNotify(const NMHDR& header, bool& handled)
{
    handled = true;
    switch (header.code) {
    case PSN_SETACTIVE: return OnSetActive();
    case PSN_APPLY: return OnApply();
    case PSN_WIZNEXT: return OnWizardNext();
    case PSN_WIZFINISH: return OnWizardFinish();
    case PSN_HELP: return TRUE;
    default: break;
    }
    // The sheet's other notifications keep their default answers.
    if (header.hwndFrom == Sheet()) {
        handled = false;
        return 0;
    }
    return OnControlNotify(header, handled);
}

HRESULT AddSheetPage(LPPROPERTYSHEETCALLBACK callback, ConsolePage* page, UINT headerTitle, UINT headerSubtitle)
{
    const HPROPSHEETPAGE handle = page->Create(headerTitle, headerSubtitle);
    if (!handle) return E_OUTOFMEMORY;
    const HRESULT hr = callback->AddPage(handle);
    // Destroying the handle runs PageCallback with PSPCB_RELEASE, which deletes the page. The
    // caller therefore never deletes it, whether adding succeeds or fails.
    if (FAILED(hr)) DestroyPropertySheetPage(handle);
    return hr;
}

}  // namespace ubraconsole
