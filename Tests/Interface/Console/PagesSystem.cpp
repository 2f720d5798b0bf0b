/*
 * Gives the settings tests their own connection to the service and the steps they take on the
 * sheet. The watchdog is created on first use and kept, the configuration manager is requested
 * through it and kept too, while the updater facade is requested afresh on each call. Both kept
 * pointers must be released before the service stops. The sheet helpers run from opening it,
 * through choosing a page by title, to closing it.
 */
#include "PagesSystem.h"

#include <chrono>

#include "Common/Codes/ResultCodes.h"
#include "Interfaces/Scanner.h"
#include "Platform/Ui/PropertySheets.h"

namespace consoletest {

std::u16string Text(const CComBSTR& text) { return std::u16string(text.view()); }

void PagesSystem::TearDown()
{
    // The pointers go first, because the base class's teardown follows and the service's objects
    // should not be held by then.
    ForgetService();
    ConsoleSystem::TearDown();
}

void PagesSystem::ForgetService()
{
    // Both members become null, so a later call of an accessor connects again.
    cfg_.Release();
    watchdog_.Release();
}

CComPtr<IWatchdog> PagesSystem::Watchdog()
{
    if (!watchdog_) EXPECT_EQ(watchdog_.CoCreateInstance(CLSID_Watchdog, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
    return watchdog_;
}

CComPtr<ICfgMgr> PagesSystem::Cfg()
{
    // A failed request leaves the member null, so the next call tries again.
    if (!cfg_ && Watchdog()) EXPECT_EQ(Watchdog()->requestCfgMgr(&cfg_), S_OK);
    return cfg_;
}

CComPtr<IUpdaterFacade> PagesSystem::Facade()
{
    CComPtr<IUnknown> unknown;
    CComPtr<IUpdaterFacade> facade;
    if (Watchdog() && SUCCEEDED(Watchdog()->requestUpdaterFacade(&unknown)) && unknown)
        unknown->QueryInterface(IID_IUpdaterFacade, reinterpret_cast<void**>(&facade));
    EXPECT_TRUE(facade);
    return facade;
}

bool PagesSystem::WaitScannerReady()
{
    CComPtr<IScannerMgr> scanner;
    if (!Watchdog() || FAILED(Watchdog()->requestScannerMgr(&scanner)) || !scanner) return false;
    // The scanner has no event to wait on from outside: until its start-up
    // has ended it answers not ready, and is asked again shortly after.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    HRESULT hr = scanner->isReady();
    // Any answer other than not ready ends the wait, a failure included; the result is true for
    // S_OK alone.
    while (hr == SCAN_E_NOTREADY && std::chrono::steady_clock::now() < deadline) {
        Sleep(20);
        hr = scanner->isReady();
    }
    return hr == S_OK;
}

void PagesSystem::Commit(IUnknown* object) { EXPECT_EQ(Cfg()->commitObject(object), S_OK); }

HWND PagesSystem::OpenSheet(platform::mmc::ConsoleHost& console)
{
    const platform::ui::DriverResult ran = console.RunTask(0);
    EXPECT_TRUE(ran) << ran.error;
    const HWND sheet = console.Ui().WaitForDialog(kSheetTitle);
    EXPECT_TRUE(sheet);
    return sheet;
}

HWND PagesSystem::ShowPage(platform::ui::Driver& ui, HWND sheet, const std::u16string& title)
{
    const std::vector<std::u16string> pages = ui.SheetPages(sheet);
    for (size_t i = 0; i < pages.size(); ++i) {
        if (pages[i] != title) continue;
        const platform::ui::DriverResult chosen = ui.ChoosePage(sheet, static_cast<int>(i));
        EXPECT_TRUE(chosen) << chosen.error;
        // The window is asked for after the page is chosen, since a property page is created when
        // first shown.
        return ui.SheetPageWindow(sheet, static_cast<int>(i));
    }
    ADD_FAILURE() << "no page " << platform::Narrow(title);
    return nullptr;
}

::testing::AssertionResult PagesSystem::PressOk(platform::ui::Driver& ui, HWND sheet)
{
    const platform::ui::DriverResult pressed = ui.PressSheetButton(sheet, PSBTN_OK);
    if (!pressed) return ::testing::AssertionFailure() << pressed.error;
    if (!ui.WaitUntilGone(sheet)) {
        // A message box still open usually tells why the sheet stayed, so its text joins the
        // failure.
        const HWND box = ui.MessageBoxNow();
        return ::testing::AssertionFailure() << "the sheet stayed open"
                                             << (box ? ": " + platform::Narrow(ui.MessageBoxText(box)) : "");
    }
    return ::testing::AssertionSuccess();
}

void PagesSystem::WithFtpPage()
{
    SetFirewallFilters(u"{92065A6B-B546-453A-B6B2-43C3AE25A19C};{ADF18C8B-6616-47CF-AD51-50ECBB9BB6AD}");
}

}  // namespace consoletest
