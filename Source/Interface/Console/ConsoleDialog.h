// The dialogs of the groups and policies: modal dialogs and the pages of
// sheets and wizards, each a C++ object bound to its window when the window
// gets WM_INITDIALOG, with a small message map (creation, commands,
// notifications, destruction) and the helpers they all use.
#pragma once

#include <string>

#include "Platform/Windows.h"

namespace ubraconsole {

class ConsoleDialog {
public:
    ConsoleDialog(const ConsoleDialog&) = delete;
    ConsoleDialog& operator=(const ConsoleDialog&) = delete;
    virtual ~ConsoleDialog() = default;

protected:
    ConsoleDialog() = default;

    virtual BOOL OnInitDialog() { return TRUE; }
    virtual void OnCommand(int /*id*/, UINT /*code*/) {}
    // A control's or the sheet's notification; `handled` left false gives the
    // default answer.
    virtual LRESULT OnNotify(const NMHDR& /*header*/, bool& handled)
    {
        handled = false;
        return 0;
    }
    virtual void OnDestroy() {}

    HWND Window() const { return window_; }
    HWND Item(int id) const { return GetDlgItem(window_, id); }
    // The text of control `id`, at most `limit` characters of it.
    std::u16string ItemText(int id, int limit) const;
    void SetItemText(int id, std::u16string_view text) const;
    void Enable(int id, bool enabled) const;
    // A message box over this dialog: the text, an empty title, the warning
    // icon unless `style` says otherwise; the button pressed.
    int Tell(std::u16string_view text, UINT style = MB_ICONWARNING) const;
    int TellString(UINT id, UINT style = MB_ICONWARNING) const;

    // Binds the object to its window and routes the window's messages.
    static INT_PTR Route(ConsoleDialog* self, HWND window, UINT message, WPARAM wParam, LPARAM lParam);

private:
    INT_PTR Dispatch(UINT message, WPARAM wParam, LPARAM lParam);

    HWND window_ = nullptr;
};

// A modal dialog of the module's resources, owned by the active window.
class ModalDialog : public ConsoleDialog {
public:
    // The value the dialog ended with (IDOK, IDCANCEL), -1 when it could
    // not be made.
    INT_PTR Run(HWND fallbackOwner);

protected:
    explicit ModalDialog(UINT templateId) : templateId_(templateId) {}
    void End(INT_PTR result) const { EndDialog(Window(), result); }

private:
    static INT_PTR Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    UINT templateId_;
};

// A page of a property sheet or wizard: made for the sheet with Create, it
// then belongs to the sheet, which destroys it when it releases the page.
class ConsolePage : public ConsoleDialog {
public:
    // The page for the sheet (null, and the object destroyed, when none
    // could be made). Wizard pages give their header's title and subtitle.
    HPROPSHEETPAGE Create(UINT headerTitle = 0, UINT headerSubtitle = 0);

protected:
    explicit ConsolePage(UINT templateId) : templateId_(templateId) {}

    // The sheet's notifications, with the answers a page gives by default.
    virtual LRESULT OnSetActive() { return 0; }
    virtual LRESULT OnApply() { return PSNRET_NOERROR; }
    // -1 keeps the wizard on the page.
    virtual LRESULT OnWizardNext() { return 0; }
    // Non-zero keeps the wizard open.
    virtual LRESULT OnWizardFinish() { return 0; }
    virtual LRESULT OnControlNotify(const NMHDR& /*header*/, bool& handled)
    {
        handled = false;
        return 0;
    }

    HWND Sheet() const { return GetParent(Window()); }
    void SetWizardButtons(DWORD buttons) const { PropSheet_SetWizButtons(Sheet(), buttons); }

private:
    LRESULT OnNotify(const NMHDR& header, bool& handled) final;
    static UINT PageCallback(HWND window, UINT message, PROPSHEETPAGEW* page);
    static INT_PTR Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    UINT templateId_;
    std::u16string headerTitle_;
    std::u16string headerSubtitle_;
};

// Makes `page` (a new object) and adds it to the sheet; the page is gone
// again when that fails.
HRESULT AddSheetPage(LPPROPERTYSHEETCALLBACK callback, ConsolePage* page, UINT headerTitle = 0,
                     UINT headerSubtitle = 0);

}  // namespace ubraconsole
