// The settings pages' tests: the product's sheet in a console of this
// process against the real service, with the service's configuration read
// and written by the test itself, as another client of the service.
#pragma once

#include <string>
#include <vector>

#include "ConsoleSystem.h"
#include "Interfaces/Settings.h"
#include "Interfaces/UpdaterFacade.h"
#include "Interfaces/Watchdog.h"

namespace consoletest {

inline const std::u16string kSheetTitle = u"Свойства Антивируса Vornel для ISA Server";
inline const std::u16string kCannotApply = u"Невозможно применить настройки";

class PagesSystem : public ConsoleSystem {
protected:
    void TearDown() override;

    // The service's objects, for the test's own reads and writes.
    CComPtr<IWatchdog> Watchdog();
    CComPtr<ICfgMgr> Cfg();
    CComPtr<IUpdaterFacade> Facade();
    template <class Interface>
    CComPtr<Interface> Subset(ULONG subset, RequestTypeT type = requestRead)
    {
        CComPtr<IUnknown> object;
        CComPtr<Interface> found;
        const HRESULT hr = Cfg()->requestObject(subset, type, &object);
        EXPECT_EQ(hr, S_OK) << "subset " << subset;
        if (object) object->QueryInterface(UUIDOF(Interface), reinterpret_cast<void**>(&found));
        EXPECT_TRUE(found) << "subset " << subset;
        return found;
    }
    void Commit(IUnknown* object);
    // Until the service's scanner has loaded its databases (bounded).
    bool WaitScannerReady();
    // Lets go of the test's own objects of the service (before it stops).
    void ForgetService();

    // The product's sheet, opened by its task.
    HWND OpenSheet(platform::mmc::ConsoleHost& console);
    // The page of the sheet with this tab title, shown; null when none.
    HWND ShowPage(platform::ui::Driver& ui, HWND sheet, const std::u16string& title);
    // Ok, then the sheet is gone.
    ::testing::AssertionResult PressOk(platform::ui::Driver& ui, HWND sheet);

    // The firewall loads both filters: the sheet has its FTP page.
    void WithFtpPage();

private:
    CComPtr<IWatchdog> watchdog_;
    CComPtr<ICfgMgr> cfg_;
};

std::u16string Text(const CComBSTR& text);

}  // namespace consoletest
