/*
 * Shows the HTTP settings and stores them on Apply. Fill reads a subset object into the controls,
 * either as stored or with its defaults loaded; Store writes the controls through a fresh write
 * object and commits it. Between the two the controls are the only place where edits live. Typed
 * numbers are brought into range by Clamp, which runs after a pause in typing, when a field loses
 * the focus and before storing.
 */
#include "HttpPage.h"

#include "ConsoleResources.h"
#include "PageControls.h"

namespace ubraconsole {
namespace {

constexpr UINT_PTR kClampTimer = 1;
constexpr UINT kClampDelayMs = 1000;
// No lower bound: 0 seconds and 0 percent are settings of their own.
constexpr NumberEdit kNumbers[] = {
    {IDC_TRICKLE_DELAY, 0, 86400}, {IDC_KEEP_ALIVE, 0, 86400}, {IDC_HOLD_BACK, 0, 100}};

bool IsNumber(int id) { return id == IDC_TRICKLE_DELAY || id == IDC_KEEP_ALIVE || id == IDC_HOLD_BACK; }

std::u16string Text(const CComBSTR& text) { return std::u16string(text.view()); }

}  // namespace

HttpPage::HttpPage(MainNode* node) : SettingsPage(IDD_HTTP_PAGE, node) {}

BOOL HttpPage::OnInitDialog()
{
    Fill(false);
    return TRUE;
}

bool HttpPage::Fill(bool defaults)
{
    // While this scope lives Filling() holds, so the numbers set below neither mark the page as
    // changed nor start the clamp timer.
    FillScope filling(*this);
    const CComPtr<ICfgMgr> cfg = Config();
    CComPtr<IRulvanePropertyEx> property;
    if (FAILED(RequestSubset(cfg, PSS_RulvaneEx, requestRead, property))) {
        EnableItems(Window(),
                    {IDC_TRICKLE_DELAY, IDC_TRICKLE_DELAY_SPIN, IDC_KEEP_ALIVE, IDC_KEEP_ALIVE_SPIN, IDC_HOLD_BACK,
                     IDC_HOLD_BACK_SPIN, IDC_ERROR_PAGE, IDC_INFECTED_PAGE},
                    false);
        return false;
    }
    // The defaults go into the object just read and from there only into the controls; they are
    // stored if the user applies them.
    if (defaults && FAILED(cfg->loadDefaultsToObject(property))) {
        ShowWarning(Window(), IDS_CANNOT_LOAD_DEFAULTS);
        return false;
    }
    // The getters' results are not checked, so these values are shown when a getter fails without
    // writing its output.
    LONG trickle = 300;
    LONG keepAlive = 60;
    LONG holdBack = 10;
    CComBSTR errorPage;
    CComBSTR infectedPage;
    property->getTrickleDelay(&trickle);
    property->getKeepAliveInterval(&keepAlive);
    property->getHoldBackPercent(&holdBack);
    property->getErrorPage(&errorPage);
    property->getInfectedPage(&infectedPage);
    SetItemNumber(Window(), IDC_TRICKLE_DELAY, static_cast<ULONG>(trickle));
    SetItemNumber(Window(), IDC_KEEP_ALIVE, static_cast<ULONG>(keepAlive));
    SetItemNumber(Window(), IDC_HOLD_BACK, static_cast<ULONG>(holdBack));
    SetDlgItemTextW(Window(), IDC_ERROR_PAGE, Text(errorPage).c_str());
    SetDlgItemTextW(Window(), IDC_INFECTED_PAGE, Text(infectedPage).c_str());
    // The spin ranges repeat the limits of kNumbers and must be changed together with them, or the
    // arrows would reach values that Clamp takes back.
    SetSpinRange(Window(), IDC_TRICKLE_DELAY_SPIN, 0, 86400);
    SetSpinRange(Window(), IDC_KEEP_ALIVE_SPIN, 0, 86400);
    SetSpinRange(Window(), IDC_HOLD_BACK_SPIN, 0, 100);
    return true;
}

void HttpPage::OnCommand(int id, UINT code)
{
    if (IsNumber(id) && code == EN_CHANGE && !Filling()) {
        MarkChanged();
        // Setting a timer with the same id restarts it, so the second counts from the last
        // keystroke. A delay typed as 90000 is left alone while the digits come in and becomes
        // 86400 after the pause.
        SetTimer(Window(), kClampTimer, kClampDelayMs, nullptr);
    } else if ((id == IDC_ERROR_PAGE || id == IDC_INFECTED_PAGE) && code == EN_CHANGE) {
        MarkChanged();
    } else if (IsNumber(id) && code == EN_KILLFOCUS) {
        // Leaving the field settles the number at once, so the pending timer is no longer needed.
        KillTimer(Window(), kClampTimer);
        Clamp();
    } else if (id == IDC_DEFAULTS && code == BN_CLICKED) {
        // Fill suppresses the change mark for the numbers, so it is set here, and only when the
        // defaults really reached the controls.
        if (Fill(true)) MarkChanged();
    }
}

void HttpPage::OnTimer(UINT_PTR id)
{
    if (id == kClampTimer) Clamp();
}

void HttpPage::Clamp()
{
    // All three fields are clamped whichever one was edited, so one timer serves them all.
    for (const NumberEdit& edit : kNumbers) ClampItem(Window(), edit);
}

LRESULT HttpPage::OnApply()
{
    // A number typed less than a second ago is clamped before it is stored.
    Clamp();
    if (Store()) return PSNRET_NOERROR;
    ShowWarning(Window(), IDS_CANNOT_APPLY);
    // Keeps the sheet open with the typed values still in the controls.
    return PSNRET_INVALID_NOCHANGEPAGE;
}

// The setters change only the requested object; any failure returns before commitObject, so the
// settings are stored together or not at all.
bool HttpPage::Store()
{
    const CComPtr<ICfgMgr> cfg = Config();
    CComPtr<IRulvanePropertyEx> property;
    if (FAILED(RequestSubset(cfg, PSS_RulvaneEx, requestWrite, property))) return false;
    const HWND page = Window();
    if (FAILED(property->setTrickleDelay(static_cast<LONG>(ItemNumber(page, IDC_TRICKLE_DELAY)))) ||
        FAILED(property->setKeepAliveInterval(static_cast<LONG>(ItemNumber(page, IDC_KEEP_ALIVE)))) ||
        FAILED(property->setHoldBackPercent(static_cast<LONG>(ItemNumber(page, IDC_HOLD_BACK)))))
        return false;
    const CComBSTR errorPage(ItemText(page, IDC_ERROR_PAGE, kLongTextChars));
    const CComBSTR infectedPage(ItemText(page, IDC_INFECTED_PAGE, kLongTextChars));
    if (FAILED(property->setErrorPage(errorPage)) || FAILED(property->setInfectedPage(infectedPage))) return false;
    return SUCCEEDED(cfg->commitObject(property));
}

}  // namespace ubraconsole
