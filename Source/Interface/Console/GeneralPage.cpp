/*
 * Fills the server name and module version once, when the page's window is created, and the
 * database record count and date at each activation. The version comes from the module's own
 * version resource, the database figures from the updater's facade.
 */
#include "GeneralPage.h"

#include <cstdio>
#include <vector>

#include "ConsoleResources.h"
#include "ModuleResources.h"
#include "PageControls.h"

namespace ubraconsole {
namespace {

// The longest date the page shows.
constexpr int kDateChars = 35;

}  // namespace

std::u16string ModuleProductVersion()
{
    const std::u16string path = ModulePath();
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    if (size == 0) return {};
    std::vector<BYTE> block(size);
    if (!GetFileVersionInfoW(path.c_str(), handle, size, block.data())) return {};
    void* value = nullptr;
    UINT length = 0;
    // The value points into `block`, which must therefore outlive the formatting below. The length
    // is checked before the value is read as a VS_FIXEDFILEINFO.
    if (!VerQueryValueW(block.data(), u"\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO)) return {};
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    char text[64];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", HIWORD(fixed->dwProductVersionMS),
                  LOWORD(fixed->dwProductVersionMS), HIWORD(fixed->dwProductVersionLS),
                  LOWORD(fixed->dwProductVersionLS));
    return platform::Widen(text);
}

GeneralPage::GeneralPage(MainNode* node) : SettingsPage(IDD_GENERAL_PAGE, node) {}

BOOL GeneralPage::OnInitDialog()
{
    SetDlgItemTextW(Window(), IDC_GENERAL_SERVER, ServerName().c_str());
    SetDlgItemTextW(Window(), IDC_GENERAL_VERSION, ModuleProductVersion().c_str());
    return TRUE;
}

LRESULT GeneralPage::OnSetActive()
{
    ShowBasesInfo();
    return 0;
}

void GeneralPage::ShowBasesInfo()
{
    // A service that cannot be reached (it stopped under the open console)
    // has no information either: the page says so rather than keep texts
    // that look current.
    const CComPtr<IUpdaterFacade> facade = UpdaterFacade();
    ULONG count = 0;
    ULONG year = 0;
    ULONG month = 0;
    ULONG day = 0;
    if (!facade || FAILED(facade->getBasesInfo(&count, &year, &month, &day))) {
        SetDlgItemTextW(Window(), IDC_GENERAL_RECORDS, LoadText(IDS_NO_INFORMATION).c_str());
        return;
    }
    SetDlgItemTextW(Window(), IDC_GENERAL_RECORDS, platform::Widen(std::to_string(static_cast<int>(count))).c_str());
    // The weekday stays zero because GetDateFormatW ignores it and works it out from the date.
    SYSTEMTIME date{};
    date.wYear = static_cast<WORD>(year);
    date.wMonth = static_cast<WORD>(month);
    date.wDay = static_cast<WORD>(day);
    WCHAR text[kDateChars + 1] = {};
    // The size passed includes the terminator. An impossible date, such as month 0, makes the call
    // return 0, and the date control is then left as it was.
    if (GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &date, nullptr, text, kDateChars + 1) > 0)
        SetDlgItemTextW(Window(), IDC_GENERAL_DATE, text);
}

}  // namespace ubraconsole
