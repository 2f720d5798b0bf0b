// The pages of the product's property sheet (the main node's): each a page
// object made with its dialog template and the main node, whose page
// callback registers it for the window's creation and destroys it when the
// sheet releases the page, and whose message map takes the dialog's
// creation, its controls' commands, timer ticks and the sheet's
// notifications. A page holds a counted reference on the main node.
#pragma once

#include "Interfaces/Settings.h"
#include "Interfaces/UpdaterFacade.h"
#include "Interfaces/Watchdog.h"
#include "MainNode.h"
#include "Platform/Windows.h"

namespace ubraconsole {

class SettingsPage {
public:
    SettingsPage(UINT templateId, MainNode* node);
    virtual ~SettingsPage() = default;
    SettingsPage(const SettingsPage&) = delete;
    SettingsPage& operator=(const SettingsPage&) = delete;

    // The page for the sheet; the page object then belongs to it (null, and
    // the object destroyed, when no page could be made).
    HPROPSHEETPAGE Create();

protected:
    // The message map. The defaults: the dialog takes the focus as it comes,
    // commands and ticks do nothing, the page may be shown, apply succeeds.
    virtual BOOL OnInitDialog() { return TRUE; }
    virtual void OnCommand(int /*id*/, UINT /*code*/) {}
    virtual void OnTimer(UINT_PTR /*id*/) {}
    virtual LRESULT OnSetActive() { return 0; }
    virtual LRESULT OnApply() { return PSNRET_NOERROR; }
    // A control's notification other than the sheet's; false: the default answer.
    virtual bool OnControlNotify(const NMHDR& /*header*/) { return false; }

    // The sheet enables its Apply button for this page; not while the page
    // itself fills its controls (their texts change then, not the user's).
    void MarkChanged();
    bool Filling() const { return filling_ > 0; }
    class FillScope {
    public:
        explicit FillScope(SettingsPage& page) : page_(page) { ++page_.filling_; }
        ~FillScope() { --page_.filling_; }
        FillScope(const FillScope&) = delete;
        FillScope& operator=(const FillScope&) = delete;

    private:
        SettingsPage& page_;
    };

    // The managed server's objects, fetched on the calling thread each time.
    CComPtr<ICfgMgr> Config() const;
    CComPtr<IWatchdog> Watchdog() const;
    // The service's updater facade; null when the watchdog or the facade is missing.
    CComPtr<IUpdaterFacade> UpdaterFacade() const;
    const std::u16string& ServerName() const;
    HWND Window() const { return window_; }
    HWND Item(int id) const { return GetDlgItem(window_, id); }
    MainNode& Node() const { return *node_.get(); }

private:
    static UINT PageCallback(HWND window, UINT message, PROPSHEETPAGEW* page);
    static INT_PTR DialogProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR Dispatch(UINT message, WPARAM wParam, LPARAM lParam);

    UINT templateId_;
    NodePtr<MainNode> node_;
    HWND window_ = nullptr;
    int filling_ = 0;
};

// The page `templateId` of the product's sheet (106, 107, 108, 110, 111).
HPROPSHEETPAGE MakeSettingsPage(UINT templateId, MainNode* node);

}  // namespace ubraconsole
