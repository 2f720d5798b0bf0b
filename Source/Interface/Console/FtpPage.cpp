/*
 * Shows and stores one number of kilobytes, kept within 1 to 1024. Fill and Defaults read it from
 * a configuration subset into the edit control; Store requests the subset for writing, sets the
 * number and commits it.
 */
#include "FtpPage.h"

#include "ConsoleResources.h"
#include "PageControls.h"

namespace ubraconsole {
namespace {

constexpr UINT_PTR kClampTimer = 1;
constexpr UINT kClampDelayMs = 1000;
constexpr NumberEdit kThreshold{IDC_FTP_THRESHOLD, 1, 1024};

}  // namespace

FtpPage::FtpPage(MainNode* node) : SettingsPage(IDD_FTP_PAGE, node) {}

BOOL FtpPage::OnInitDialog()
{
    Fill();
    return TRUE;
}

void FtpPage::Fill()
{
    // Setting the number below raises EN_CHANGE, which must not count as a user's edit; OnCommand
    // tests Filling() for that.
    FillScope filling(*this);
    CComPtr<IRulvaneProperty> property;
    if (FAILED(RequestSubset(Config(), PSS_Rulvane, requestRead, property))) {
        EnableItems(Window(), {IDC_FTP_THRESHOLD, IDC_FTP_THRESHOLD_SPIN, IDC_DEFAULTS}, false);
        return;
    }
    LONG kilobytes = 8;
    property->getFTPTreshold(&kilobytes);
    SetItemNumber(Window(), IDC_FTP_THRESHOLD, static_cast<ULONG>(kilobytes));
    SetSpinRange(Window(), IDC_FTP_THRESHOLD_SPIN, 1, 1024);
}

void FtpPage::OnCommand(int id, UINT code)
{
    if (id == IDC_FTP_THRESHOLD && code == EN_CHANGE && !Filling()) {
        MarkChanged();
        // Setting a timer with the same id replaces the running one, so each keystroke starts the
        // second anew and a number is not clamped while it is still being typed.
        SetTimer(Window(), kClampTimer, kClampDelayMs, nullptr);
    } else if (id == IDC_FTP_THRESHOLD && code == EN_KILLFOCUS) {
        KillTimer(Window(), kClampTimer);
        Clamp();
    } else if (id == IDC_DEFAULTS && code == BN_CLICKED) {
        Defaults();
    }
}

void FtpPage::OnTimer(UINT_PTR id)
{
    if (id == kClampTimer) Clamp();
}

void FtpPage::Clamp() { ClampItem(Window(), kThreshold); }

void FtpPage::Defaults()
{
    CComPtr<IRulvaneProperty> property;
    const CComPtr<ICfgMgr> cfg = Config();
    // The defaults are loaded into the requested object and only shown. Nothing is committed until
    // the page is applied.
    if (FAILED(RequestSubset(cfg, PSS_Rulvane, requestRead, property)) || FAILED(cfg->loadDefaultsToObject(property))) {
        ShowWarning(Window(), IDS_CANNOT_LOAD_DEFAULTS);
        return;
    }
    LONG kilobytes = 1;
    property->getFTPTreshold(&kilobytes);
    SetItemNumber(Window(), IDC_FTP_THRESHOLD, static_cast<ULONG>(kilobytes));
    MarkChanged();
}

LRESULT FtpPage::OnApply()
{
    // A number typed less than a second ago is clamped before it is stored.
    Clamp();
    if (Store()) return PSNRET_NOERROR;
    ShowWarning(Window(), IDS_CANNOT_APPLY);
    // This answer keeps the sheet open on this page, so the number can be corrected or applied
    // again.
    return PSNRET_INVALID_NOCHANGEPAGE;
}

bool FtpPage::Store()
{
    const CComPtr<ICfgMgr> cfg = Config();
    CComPtr<IRulvaneProperty> property;
    if (FAILED(RequestSubset(cfg, PSS_Rulvane, requestWrite, property))) return false;
    if (FAILED(property->setFTPTreshold(static_cast<LONG>(ItemNumber(Window(), IDC_FTP_THRESHOLD))))) return false;
    // The setter changes only the requested object; the commit writes it to the configuration, and
    // its result decides whether the apply succeeded.
    return SUCCEEDED(cfg->commitObject(property));
}

}  // namespace ubraconsole
