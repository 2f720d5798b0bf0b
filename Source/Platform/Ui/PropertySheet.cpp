// Property sheets and wizards: the sheet is a dialog of the model with its
// pages as child dialogs, made when first shown; the order of notifications
// is described in Platform/Ui/PropertySheets.h.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "Platform/Base/LastError.h"
#include "Platform/Base/Strings.h"
#include "Platform/Ui/Desktop.h"
#include "Platform/Ui/Detail/DialogManager.h"
#include "Platform/Ui/Detail/Gdi.h"
#include "Platform/Ui/Detail/Inspect.h"
#include "Platform/Ui/Detail/Json.h"
#include "Platform/Ui/Detail/ResourceTable.h"
#include "Platform/Ui/PropertySheets.h"
#include "Platform/Ui/Resources.h"

// An HPROPSHEETPAGE points to one of these. page() is a view into bytes, so its pointer holds only
// while the vector is not resized, which happens just once, in CreatePropertySheetPageW.
struct _PSP {
    std::vector<BYTE> bytes;  // the page record as given (dwSize bytes)
    PROPSHEETPAGEW* page() { return reinterpret_cast<PROPSHEETPAGEW*>(bytes.data()); }
};

namespace platform::ui {
namespace {

constexpr int kHeaderTitleId = 0x3026;
constexpr int kHeaderSubtitleId = 0x3027;
constexpr int kHeaderPictureId = 0x3028;

// The handles that exist now. A handle is checked by looking for its address here.
struct PageTable {
    std::mutex lock;
    std::unordered_set<_PSP*> live;
};

PageTable& Pages()
{
    // Never deleted, so that pages can still be released while static objects are being destroyed.
    static auto* table = new PageTable();
    return *table;
}

// Compares the address without reading through it, so a handle that was already released can be
// passed in.
bool IsLivePage(HPROPSHEETPAGE page)
{
    PageTable& table = Pages();
    std::lock_guard<std::mutex> guard(table.lock);
    return page && table.live.count(page) != 0;
}

// Removing the handle from the table decides who frees it, so a second release of the same handle
// returns before touching the record. The callback runs outside the lock, which lets it call other
// page functions, and before the delete, since it receives the record.
void ReleasePage(HPROPSHEETPAGE page)
{
    {
        PageTable& table = Pages();
        std::lock_guard<std::mutex> guard(table.lock);
        if (!table.live.erase(page)) return;
    }
    PROPSHEETPAGEW* record = page->page();
    if ((record->dwFlags & PSP_USECALLBACK) && record->pfnCallback) record->pfnCallback(nullptr, PSPCB_RELEASE, record);
    delete page;
}

// One page of a sheet. The window stays null until the page is first needed; cx and cy are in
// dialog units and serve to size the sheet.
struct SheetPage {
    HPROPSHEETPAGE record = nullptr;
    HWND window = nullptr;
    std::u16string title;
    bool changed = false;
    short cx = 0;
    short cy = 0;
    DialogTemplateData dialogTemplate;
    TemplateOrigin origin;
};

// Shared by the sheet's procedure and its helpers. The current index, the end state and each
// page's window and changed flag are read and written under LockedWindow on the sheet, but no lock
// is held while a page is notified.
class SheetState : public ControlState {
public:
    std::vector<SheetPage> pages;
    // Stays -1 until a first page has been shown, so there is then no page to ask for permission
    // to leave.
    int current = -1;
    bool wizard = false;
    bool ended = false;
    INT_PTR result = 0;
    DWORD wizardButtons = PSWIZB_BACK | PSWIZB_NEXT;
    std::u16string headerTitle;
    std::u16string headerSubtitle;
    PictureOrigin header;
    PictureOrigin watermark;
    // The top left corner of the pages within the sheet, in pixels; PropertySheetW converts it
    // from dialog units.
    POINT pageArea{};
    // Stays null in a wizard, which has no tabs.
    HWND tab = nullptr;
    // Set by the first ReleasePages, so that the records are collected only once.
    bool releasedPages = false;

    const char* Kind() const override { return wizard ? "wizard" : "propertySheet"; }
    void Describe(JsonWriter& out, const Window&) const override
    {
        out.Key("pages").BeginArray();
        for (const SheetPage& page : pages) {
            out.BeginObject().Member("title", page.title).MemberBool("created", page.window != nullptr);
            out.MemberBool("changed", page.changed);
            if (page.window) {
                char text[32];
                std::snprintf(text, sizeof text, "0x%llx",
                              static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(page.window)));
                out.Member("hwnd", text);
            }
            // A template given directly in memory has no module or resource name, so its origin
            // stays empty and is left out.
            if (!page.origin.name.empty())
                out.Key("template").BeginObject().Member("module", page.origin.module).Member("name", page.origin.name).EndObject();
            out.EndObject();
        }
        out.EndArray();
        out.Member("current", current);
        out.MemberBool("ended", ended);
        if (wizard) {
            out.Member("headerTitle", headerTitle).Member("headerSubtitle", headerSubtitle);
            if (!header.name.empty())
                out.Key("header").BeginObject().Member("module", header.module).Member("name", header.name).EndObject();
            if (!watermark.name.empty())
                out.Key("watermark").BeginObject().Member("module", watermark.module).Member("name", watermark.name).EndObject();
        }
    }
};

std::shared_ptr<SheetState> SheetOf(HWND sheet) { return StateOf<SheetState>(sheet); }

// Null means either a bad index or a page that has not been made yet. Callers use this to pass
// over pages the user has never opened.
HWND PageWindow(HWND sheet, int index)
{
    const auto state = SheetOf(sheet);
    LockedWindow record(sheet);
    if (!state || index < 0 || index >= static_cast<int>(state->pages.size())) return nullptr;
    return state->pages[static_cast<size_t>(index)].window;
}

int PageCount(HWND sheet)
{
    const auto state = SheetOf(sheet);
    LockedWindow record(sheet);
    return state ? static_cast<int>(state->pages.size()) : 0;
}

int CurrentPage(HWND sheet)
{
    const auto state = SheetOf(sheet);
    LockedWindow record(sheet);
    return state ? state->current : -1;
}

// A notification to a page that exists; its answer (DWLP_MSGRESULT).
LRESULT NotifyPage(HWND sheet, int index, UINT code, LPARAM param)
{
    const HWND page = PageWindow(sheet, index);
    // A page that was never made cannot object, so it counts as having answered zero.
    if (!page) return 0;
    PSHNOTIFY notice{};
    notice.hdr.hwndFrom = sheet;
    notice.hdr.idFrom = 0;
    notice.hdr.code = code;
    notice.lParam = param;
    // Cleared first, so that a page which does not handle the notification is not credited with
    // its answer to an earlier one.
    SetWindowLongPtrW(page, DWLP_MSGRESULT, 0);
    // The notice lives on this stack frame, which is enough because SendMessageW returns only
    // after the page has handled it.
    return SendMessageW(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&notice));
}

// Makes the page's window on first use and returns true at once if it exists. What is needed is
// copied under the lock; the callback and the creation then run without it, because page code may
// send messages back to the sheet.
bool MakePage(HWND sheet, int index)
{
    const auto state = SheetOf(sheet);
    if (!state) return false;
    HPROPSHEETPAGE record;
    DialogTemplateData dialogTemplate;
    TemplateOrigin origin;
    POINT place;
    {
        LockedWindow sheetRecord(sheet);
        if (index < 0 || index >= static_cast<int>(state->pages.size())) return false;
        SheetPage& page = state->pages[static_cast<size_t>(index)];
        if (page.window) return true;
        record = page.record;
        dialogTemplate = page.dialogTemplate;
        origin = page.origin;
        place = state->pageArea;
    }
    PROPSHEETPAGEW* psp = record->page();
    // A callback that answers zero to PSPCB_CREATE refuses the page, and no window is made.
    if ((psp->dwFlags & PSP_USECALLBACK) && psp->pfnCallback && !psp->pfnCallback(nullptr, PSPCB_CREATE, psp))
        return false;
    // A page is a child dialog of the sheet, hidden until it is shown; the
    // frame and the disabled state a page's template carries (it is drawn
    // as a disabled captioned box) are the sheet's to decide.
    constexpr DWORD kFrame = WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_DISABLED;
    // DS_CONTROL lets the Tab key move between the page's controls and those of the sheet around
    // it.
    dialogTemplate.style = (dialogTemplate.style & ~kFrame) | WS_CHILD | DS_CONTROL;
    DialogCreation creation;
    creation.instance = psp->hInstance;
    creation.dialogTemplate = &dialogTemplate;
    creation.origin = origin;
    creation.parent = sheet;
    creation.procedure = psp->pfnDlgProc;
    // The page's procedure receives its own record as the lParam of WM_INITDIALOG, including any
    // data stored behind it.
    creation.param = reinterpret_cast<LPARAM>(psp);
    creation.placeAt = true;
    creation.place = place;
    const HWND window = CreateDialogFromTemplate(creation);
    if (!window) return false;
    {
        LockedWindow sheetRecord(sheet);
        // Until this assignment IndexOfPageWindow does not find the page, so a PSM_CHANGED it
        // sends earlier matches nothing.
        state->pages[static_cast<size_t>(index)].window = window;
    }
    Touch();
    return true;
}

// Takes the header texts from the page's record. A page without the header flags clears them, so
// the previous page's title does not stay behind. The index must be valid, which ShowPage has
// checked.
void UpdateHeader(HWND sheet, int index)
{
    const auto state = SheetOf(sheet);
    if (!state || !state->wizard) return;
    std::u16string title;
    std::u16string subtitle;
    {
        LockedWindow record(sheet);
        PROPSHEETPAGEW* psp = state->pages[static_cast<size_t>(index)].record->page();
        const auto text = [&](LPCWSTR value) -> std::u16string {
            if (!value) return {};
            // A value that is not a string pointer is a string table id. The buffer holds at most
            // 1023 characters and the terminator; a string that is not found gives an empty text.
            if (!IS_INTRESOURCE(value)) return value;
            WCHAR loaded[1024];
            const int length = LoadStringW(psp->hInstance, static_cast<UINT>(reinterpret_cast<ULONG_PTR>(value)), loaded, 1024);
            return std::u16string(loaded, static_cast<size_t>(std::max(length, 0)));
        };
        if (psp->dwFlags & PSP_USEHEADERTITLE) title = text(psp->pszHeaderTitle);
        if (psp->dwFlags & PSP_USEHEADERSUBTITLE) subtitle = text(psp->pszHeaderSubTitle);
        state->headerTitle = title;
        state->headerSubtitle = subtitle;
    }
    SetDlgItemTextW(sheet, kHeaderTitleId, title.c_str());
    SetDlgItemTextW(sheet, kHeaderSubtitleId, subtitle.c_str());
}

void FocusFirstControl(HWND page)
{
    if (const HWND first = GetNextDlgTabItem(page, nullptr, FALSE)) SetFocus(first);
}

// Shows page `index`: the current page may refuse to be left, the new page
// may refuse to be shown (-1, or another page's template id in a wizard).
bool ShowPage(HWND sheet, int index, int direction, bool leaveCurrent)
{
    const auto state = SheetOf(sheet);
    if (!state) return false;
    const int count = PageCount(sheet);
    const int current = CurrentPage(sheet);
    // Showing the page that is already current succeeds without sending it any notification.
    if (index == current) return true;
    // Callers pass false for leaveCurrent when the page has already agreed to be left, as after
    // TCN_SELCHANGING, or when there is no page to leave yet.
    if (leaveCurrent && current >= 0 && NotifyPage(sheet, current, PSN_KILLACTIVE, 0)) return false;
    // Pages can redirect to each other in a circle, so the rounds are limited: with three pages
    // there are at most four.
    for (int guard = 0; index >= 0 && index < count && guard <= count; ++guard) {
        if (!MakePage(sheet, index)) return false;
        const LRESULT answer = NotifyPage(sheet, index, PSN_SETACTIVE, 0);
        if (answer == 0) break;
        if (answer == -1) {
            if (!state->wizard) return false;
            // The refusing page is skipped in the direction of travel: going forward from page 1,
            // a refusal by page 2 leads to page 3. Running past either end fails below, and the
            // current page stays.
            index += direction;
            continue;
        }
        // A template id: that page instead.
        int target = -1;
        {
            LockedWindow record(sheet);
            for (int i = 0; i < count; ++i) {
                PROPSHEETPAGEW* psp = state->pages[static_cast<size_t>(i)].record->page();
                // pszTemplate shares its storage with pResource, so it is an id only if
                // PSP_DLGINDIRECT is absent and the value is an integer resource.
                if (!(psp->dwFlags & PSP_DLGINDIRECT) && IS_INTRESOURCE(psp->pszTemplate) &&
                    reinterpret_cast<LRESULT>(psp->pszTemplate) == answer)
                    target = i;
            }
        }
        // An answer that names no other page counts as consent, and the page is shown.
        if (target < 0 || target == index) break;
        index = target;
    }
    if (index < 0 || index >= count) return false;
    // Nothing visible changes before this point, so each refusal above leaves the old page on
    // screen.
    if (current >= 0) ShowWindow(PageWindow(sheet, current), SW_HIDE);
    {
        LockedWindow record(sheet);
        state->current = index;
    }
    const HWND page = PageWindow(sheet, index);
    ShowWindow(page, SW_SHOW);
    // Keeps the tabs in step when the change came from elsewhere. TCM_SETCURSEL sends no
    // TCN_SELCHANGE, so this does not lead back into ShowPage.
    if (state->tab) SendMessageW(state->tab, TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
    UpdateHeader(sheet, index);
    FocusFirstControl(page);
    Touch();
    return true;
}

// A sheet without this button is left alone, so callers need not know whether it is a wizard or
// has an Apply button.
void EnableButton(HWND sheet, int id, bool enable)
{
    if (const HWND button = GetDlgItem(sheet, id)) EnableWindow(button, enable ? TRUE : FALSE);
}

void ShowButton(HWND sheet, int id, bool show)
{
    if (const HWND button = GetDlgItem(sheet, id)) ShowWindow(button, show ? SW_SHOW : SW_HIDE);
}

// Next and Finish share one place, so exactly one of them is shown. PSWIZB_BACK | PSWIZB_FINISH
// hides Next and enables Finish; PSWIZB_DISABLEDFINISH also shows Finish, but greyed.
void SetWizardButtons(HWND sheet, DWORD flags)
{
    const auto state = SheetOf(sheet);
    if (!state) return;
    {
        LockedWindow record(sheet);
        state->wizardButtons = flags;
    }
    EnableButton(sheet, ID_WIZBACK, (flags & PSWIZB_BACK) != 0);
    const bool finish = (flags & (PSWIZB_FINISH | PSWIZB_DISABLEDFINISH)) != 0;
    ShowButton(sheet, ID_WIZNEXT, !finish);
    ShowButton(sheet, ID_WIZFINISH, finish);
    EnableButton(sheet, ID_WIZNEXT, (flags & PSWIZB_NEXT) != 0);
    EnableButton(sheet, ID_WIZFINISH, (flags & PSWIZB_FINISH) != 0);
}

// Apply is available as long as at least one page reports a change; resetting one page does not
// disable it while another is still changed.
void UpdateApply(HWND sheet)
{
    const auto state = SheetOf(sheet);
    bool any = false;
    {
        LockedWindow record(sheet);
        for (const SheetPage& page : state->pages) any = any || page.changed;
    }
    EnableButton(sheet, ID_APPLY_NOW, any);
}

// The first caller sets the result and later calls do nothing. The result is also kept in the
// state, because the owner of a modeless sheet asks for it with PSM_GETRESULT. EndDialog runs
// after the lock is released.
void End(HWND sheet, INT_PTR result)
{
    const auto state = SheetOf(sheet);
    {
        LockedWindow record(sheet);
        if (state->ended) return;
        state->ended = true;
        state->result = result;
    }
    Touch();
    EndDialog(sheet, result);
}

// The current page must first agree to be left, then each page that was made gets PSN_APPLY in
// page order. A refusal stops the round, but pages before the refusing one have already applied
// their settings.
void Apply(HWND sheet, bool close)
{
    const int current = CurrentPage(sheet);
    if (current >= 0 && NotifyPage(sheet, current, PSN_KILLACTIVE, 0)) return;
    const int count = PageCount(sheet);
    for (int i = 0; i < count; ++i) {
        if (!PageWindow(sheet, i)) continue;
        // lParam tells the page whether the sheet is about to close (OK) or stays open (Apply).
        const LRESULT answer = NotifyPage(sheet, i, PSN_APPLY, close ? TRUE : FALSE);
        if (answer == PSNRET_INVALID_NOCHANGEPAGE) return;
        if (answer == PSNRET_INVALID) {
            // Brings up the page that refused. The current page has already answered
            // PSN_KILLACTIVE, so it is not asked again.
            ShowPage(sheet, i, 1, false);
            return;
        }
    }
    const auto state = SheetOf(sheet);
    {
        LockedWindow record(sheet);
        // Reached only after every notified page accepted; a refusal leaves all the changed marks
        // in place.
        for (SheetPage& page : state->pages) page.changed = false;
    }
    UpdateApply(sheet);
    if (close) End(sheet, 1);
}

// Only the current page may veto the cancel. After that each page that was made gets PSN_RESET,
// whose answer is ignored, and the sheet ends with 0.
void Cancel(HWND sheet)
{
    const int current = CurrentPage(sheet);
    if (current >= 0 && NotifyPage(sheet, current, PSN_QUERYCANCEL, 0)) return;
    const int count = PageCount(sheet);
    for (int i = 0; i < count; ++i)
        if (PageWindow(sheet, i)) NotifyPage(sheet, i, PSN_RESET, 0);
    End(sheet, 0);
}

// Finds the first page whose template has this integer id, or -1. The sheet must have its state,
// as it is used without a test.
int PageIndexOfTemplate(HWND sheet, LRESULT id)
{
    const auto state = SheetOf(sheet);
    LockedWindow record(sheet);
    for (int i = 0; i < static_cast<int>(state->pages.size()); ++i) {
        PROPSHEETPAGEW* psp = state->pages[static_cast<size_t>(i)].record->page();
        if (!(psp->dwFlags & PSP_DLGINDIRECT) && IS_INTRESOURCE(psp->pszTemplate) &&
            reinterpret_cast<LRESULT>(psp->pszTemplate) == id)
            return i;
    }
    return -1;
}

// The page answers PSN_WIZNEXT or PSN_WIZBACK with 0 for the neighbour, -1 to stay, or the
// template id of another page. From page 2, Back with answer 0 goes to page 1; from page 0 the
// target would be -1 and nothing happens. ShowPage then still asks for PSN_KILLACTIVE.
void Step(HWND sheet, int direction)
{
    const int current = CurrentPage(sheet);
    const LRESULT answer = NotifyPage(sheet, current, direction > 0 ? PSN_WIZNEXT : PSN_WIZBACK, 0);
    if (answer == -1) return;
    const int target = answer == 0 ? current + direction : PageIndexOfTemplate(sheet, answer);
    if (target < 0 || target >= PageCount(sheet)) return;
    ShowPage(sheet, target, direction, true);
}

// Only the current page is asked, and any answer other than zero keeps the wizard open. The pages
// get no PSN_APPLY on this path.
void Finish(HWND sheet)
{
    if (NotifyPage(sheet, CurrentPage(sheet), PSN_WIZFINISH, 0)) return;
    End(sheet, 1);
}

void PressButton(HWND sheet, int button)
{
    // The order must match the PSBTN_ values, which index this array: PSBTN_BACK is 0 and
    // PSBTN_HELP is 6.
    static const int kIds[] = {ID_WIZBACK, ID_WIZNEXT, ID_WIZFINISH, IDOK, ID_APPLY_NOW, IDCANCEL, IDHELP};
    if (button < 0 || button > PSBTN_HELP) return;
    const HWND control = GetDlgItem(sheet, kIds[button]);
    // A disabled or absent button ignores the request, as it would a click. Otherwise the command
    // takes the same path through SheetProcedure as a real one.
    if (control && IsWindowEnabled(control))
        SendMessageW(sheet, WM_COMMAND, MAKEWPARAM(kIds[button], BN_CLICKED), reinterpret_cast<LPARAM>(control));
}

int IndexOfPageWindow(HWND sheet, HWND page)
{
    const auto state = SheetOf(sheet);
    LockedWindow record(sheet);
    for (int i = 0; state && i < static_cast<int>(state->pages.size()); ++i)
        if (state->pages[static_cast<size_t>(i)].window == page) return i;
    return -1;
}

// Copies the handles under the lock and releases them after it, because the release callbacks are
// the application's code.
void ReleasePages(HWND sheet)
{
    const auto state = SheetOf(sheet);
    std::vector<HPROPSHEETPAGE> records;
    {
        LockedWindow record(sheet);
        if (!state || state->releasedPages) return;
        state->releasedPages = true;
        for (const SheetPage& page : state->pages) records.push_back(page.record);
    }
    for (const HPROPSHEETPAGE page : records) ReleasePage(page);
}

// Answers reach the sender through DWLP_MSGRESULT, with TRUE as the return value meaning only that
// the message was handled. Messages that arrive while the window has no state are left to default
// handling.
INT_PTR SheetProcedure(HWND sheet, UINT message, WPARAM wParam, LPARAM lParam)
{
    const auto state = SheetOf(sheet);
    if (!state) return FALSE;
    switch (message) {
    // FALSE leaves the focus alone; ShowPage sets it once a page is visible.
    case WM_INITDIALOG: return FALSE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK: Apply(sheet, true); return TRUE;
        case ID_APPLY_NOW: Apply(sheet, false); return TRUE;
        case IDCANCEL: Cancel(sheet); return TRUE;
        case ID_WIZNEXT: Step(sheet, 1); return TRUE;
        case ID_WIZBACK: Step(sheet, -1); return TRUE;
        case ID_WIZFINISH: Finish(sheet); return TRUE;
        case IDHELP: NotifyPage(sheet, CurrentPage(sheet), PSN_HELP, 0); return TRUE;
        default: return FALSE;
        }
    case WM_NOTIFY: {
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        if (!header || header->hwndFrom != state->tab) return FALSE;
        if (header->code == TCN_SELCHANGING) {
            // Leaving the page may be refused; the page that is chosen then
            // gets PSN_SETACTIVE in TCN_SELCHANGE.
            const int current = CurrentPage(sheet);
            const bool refused = current >= 0 && NotifyPage(sheet, current, PSN_KILLACTIVE, 0) != 0;
            // TRUE makes the tab control keep its present tab.
            SetWindowLongPtrW(sheet, DWLP_MSGRESULT, refused ? TRUE : FALSE);
            return TRUE;
        }
        if (header->code == TCN_SELCHANGE) {
            const int chosen = static_cast<int>(SendMessageW(state->tab, TCM_GETCURSEL, 0, 0));
            // The tab control has already moved by now, so if the new page refuses, the selection
            // is put back to the page still shown.
            if (!ShowPage(sheet, chosen, 1, false))
                SendMessageW(state->tab, TCM_SETCURSEL, static_cast<WPARAM>(CurrentPage(sheet)), 0);
            return TRUE;
        }
        return FALSE;
    }
    case PSM_CHANGED:
    case PSM_UNCHANGED: {
        const int index = IndexOfPageWindow(sheet, reinterpret_cast<HWND>(wParam));
        if (index < 0) return TRUE;
        {
            LockedWindow record(sheet);
            state->pages[static_cast<size_t>(index)].changed = message == PSM_CHANGED;
        }
        Touch();
        UpdateApply(sheet);
        return TRUE;
    }
    case PSM_SETWIZBUTTONS: SetWizardButtons(sheet, static_cast<DWORD>(lParam)); return TRUE;
    case PSM_PRESSBUTTON: PressButton(sheet, static_cast<int>(wParam)); return TRUE;
    case PSM_SETCURSEL: {
        int index = static_cast<int>(wParam);
        // A page handle in lParam takes precedence over the index in wParam; a handle that is not
        // in this sheet leaves the index in force.
        if (lParam) {
            LockedWindow record(sheet);
            for (int i = 0; i < static_cast<int>(state->pages.size()); ++i)
                if (state->pages[static_cast<size_t>(i)].record == reinterpret_cast<HPROPSHEETPAGE>(lParam)) index = i;
        }
        // Here the current page has not been asked yet, so leaveCurrent is true. The lock above
        // has ended, as ShowPage sends messages to the pages.
        SetWindowLongPtrW(sheet, DWLP_MSGRESULT, ShowPage(sheet, index, 1, true) ? TRUE : FALSE);
        return TRUE;
    }
    case PSM_SETCURSELID: {
        const int index = PageIndexOfTemplate(sheet, lParam);
        SetWindowLongPtrW(sheet, DWLP_MSGRESULT, index >= 0 && ShowPage(sheet, index, 1, true) ? TRUE : FALSE);
        return TRUE;
    }
    // Once the sheet has ended the answer is 0, which tells the message loop of a modeless sheet
    // that it is time to destroy the window.
    case PSM_GETCURRENTPAGEHWND: {
        bool ended;
        {
            LockedWindow record(sheet);
            ended = state->ended;
        }
        SetWindowLongPtrW(sheet, DWLP_MSGRESULT,
                          ended ? 0 : reinterpret_cast<LONG_PTR>(PageWindow(sheet, CurrentPage(sheet))));
        return TRUE;
    }
    case PSM_GETTABCONTROL: SetWindowLongPtrW(sheet, DWLP_MSGRESULT, reinterpret_cast<LONG_PTR>(state->tab)); return TRUE;
    case PSM_SETTITLEW: {
        const auto* text = reinterpret_cast<LPCWSTR>(lParam);
        std::u16string title = text && !IS_INTRESOURCE(text) ? std::u16string(text) : std::u16string();
        if (wParam & PSH_PROPTITLE) title += u" Properties";
        SetWindowTextW(sheet, title.c_str());
        return TRUE;
    }
    // Changes the shown text and the state but not the page's record, so the next UpdateHeader
    // replaces it.
    case PSM_SETHEADERTITLEW:
    case PSM_SETHEADERSUBTITLEW: {
        const auto* text = reinterpret_cast<LPCWSTR>(lParam);
        const std::u16string value = text ? std::u16string(text) : std::u16string();
        {
            LockedWindow record(sheet);
            (message == PSM_SETHEADERTITLEW ? state->headerTitle : state->headerSubtitle) = value;
        }
        SetDlgItemTextW(sheet, message == PSM_SETHEADERTITLEW ? kHeaderTitleId : kHeaderSubtitleId, value.c_str());
        return TRUE;
    }
    case PSM_CANCELTOCLOSE:
        // Only the label changes; the button keeps its id and still runs Cancel.
        SetDlgItemTextW(sheet, IDCANCEL, u"Close");
        EnableButton(sheet, IDOK, false);
        return TRUE;
    // Asks the pages in order until one gives an answer other than zero; the later ones do not see
    // the message. Pages that were never made are passed over.
    case PSM_QUERYSIBLINGS: {
        const int count = PageCount(sheet);
        for (int i = 0; i < count; ++i) {
            const HWND page = PageWindow(sheet, i);
            if (!page) continue;
            if (const LRESULT answer = SendMessageW(page, PSM_QUERYSIBLINGS, wParam, lParam)) {
                SetWindowLongPtrW(sheet, DWLP_MSGRESULT, answer);
                return TRUE;
            }
        }
        return TRUE;
    }
    case PSM_APPLY: Apply(sheet, false); return TRUE;
    case PSM_HWNDTOINDEX: SetWindowLongPtrW(sheet, DWLP_MSGRESULT, IndexOfPageWindow(sheet, reinterpret_cast<HWND>(wParam))); return TRUE;
    case PSM_INDEXTOHWND: SetWindowLongPtrW(sheet, DWLP_MSGRESULT, reinterpret_cast<LONG_PTR>(PageWindow(sheet, static_cast<int>(wParam)))); return TRUE;
    case PSM_GETRESULT: {
        LockedWindow record(sheet);
        // A cancelled sheet has the result 0, so -1 is what tells a sheet that is still open from
        // one that ended.
        SetWindowLongPtrW(sheet, DWLP_MSGRESULT, state->ended ? state->result : -1);
        return TRUE;
    }
    // Closing the window is a cancel, so the current page can refuse it.
    case WM_CLOSE: Cancel(sheet); return TRUE;
    // The records must last as long as the sheet, since they are read at each page change; they go
    // when the window is destroyed. FALSE lets the default handling continue.
    case WM_NCDESTROY: ReleasePages(sheet); return FALSE;
    default: return FALSE;
    }
}

// Reads the template, its size and the title. On false the record still belongs to the caller, who
// must release it.
bool LoadPageTemplate(HPROPSHEETPAGE record, SheetPage& page)
{
    PROPSHEETPAGEW* psp = record->page();
    if (psp->dwFlags & PSP_DLGINDIRECT) {
        if (!ParseDialogTemplate(psp->pResource, 1u << 20, page.dialogTemplate)) return false;
    } else if (!LoadDialogTemplate(psp->hInstance, psp->pszTemplate, page.dialogTemplate, page.origin)) {
        return false;
    }
    page.cx = page.dialogTemplate.cx;
    page.cy = page.dialogTemplate.cy;
    page.title = page.dialogTemplate.caption;
    // The title is the template's caption unless PSP_USETITLE gives another, as a string or a
    // string table id. An id that is not found leaves the title empty rather than bringing the
    // caption back.
    if ((psp->dwFlags & PSP_USETITLE) && psp->pszTitle) {
        if (IS_INTRESOURCE(psp->pszTitle)) {
            WCHAR text[256];
            const int length =
                LoadStringW(psp->hInstance, static_cast<UINT>(reinterpret_cast<ULONG_PTR>(psp->pszTitle)), text, 256);
            page.title.assign(text, static_cast<size_t>(std::max(length, 0)));
        } else {
            page.title = psp->pszTitle;
        }
    }
    return true;
}

// Records where a picture comes from, not its pixels. A handle is traced to its origin through the
// table of GDI objects; an unknown handle or a missing name gives an empty origin, which Describe
// leaves out.
PictureOrigin PictureFrom(HINSTANCE instance, bool useHandle, HBITMAP handle, LPCWSTR name)
{
    if (useHandle) {
        const auto bitmap = LookupGdiAs<BitmapObject>(handle);
        return bitmap ? bitmap->origin : PictureOrigin{};
    }
    if (!name) return {};
    PictureOrigin origin;
    origin.module = ModulePathOfHandle(instance);
    origin.name = ResourceKey::From(name).Display();
    return origin;
}

// Takes ints so that callers can calculate without casts; the values are narrowed to the
// template's short fields here.
DialogItem Item(const char16_t* className, const std::u16string& text, DWORD id, DWORD style, int x, int y, int cx,
                int cy)
{
    DialogItem item;
    item.className = className;
    item.title = text;
    item.id = id;
    item.style = WS_CHILD | WS_VISIBLE | style;
    item.x = static_cast<short>(x);
    item.y = static_cast<short>(y);
    item.cx = static_cast<short>(cx);
    item.cy = static_cast<short>(cy);
    return item;
}

// The sheet's own template: the page area, the tabs or the wizard's header,
// and the buttons, in dialog units of the pages' font.
DialogTemplateData SheetTemplate(const std::vector<SheetPage>& pages, bool wizard, bool noApply, bool help,
                                 const std::u16string& caption, POINT* pageArea)
{
    short cx = 0;
    short cy = 0;
    // The sheet is made to fit the largest width and the largest height, which may come from
    // different pages, so it keeps its size when pages change.
    for (const SheetPage& page : pages) {
        cx = std::max(cx, page.cx);
        cy = std::max(cy, page.cy);
    }
    DialogTemplateData sheet;
    sheet.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_CENTER | DS_3DLOOK;
    sheet.exStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
    sheet.caption = caption;
    sheet.fontSize = 8;
    sheet.fontName = u"MS Shell Dlg";
    const int buttonWidth = 50;
    int buttonsTop;
    if (wizard) {
        const int headerHeight = 37;
        sheet.items.push_back(Item(WC_STATICW, u"", kHeaderTitleId, SS_LEFT, 21, 6, cx - 60, 10));
        sheet.items.push_back(Item(WC_STATICW, u"", kHeaderSubtitleId, SS_LEFT, 29, 17, cx - 68, 18));
        sheet.items.push_back(Item(WC_STATICW, u"", kHeaderPictureId, SS_BITMAP, cx - 36, 3, 32, 32));
        *pageArea = POINT{0, headerHeight};
        // For pages 140 units high the buttons start at 37 + 140 + 8 = 185, and the sheet is 185 +
        // 14 + 7 = 206 high.
        buttonsTop = headerHeight + cy + 8;
        const int right = cx - 7;
        const int count = help ? 4 : 3;
        // With cx 276 and no Help button, x is 269 - 162 + 4 = 111. Back starts there, Next
        // touches it at 161, and Cancel runs from 215 to 265.
        int x = right - count * (buttonWidth + 4) + 4;
        sheet.items.push_back(Item(WC_BUTTONW, u"< Back", ID_WIZBACK, BS_PUSHBUTTON | WS_TABSTOP, x, buttonsTop, buttonWidth, 14));
        x += buttonWidth;
        sheet.items.push_back(Item(WC_BUTTONW, u"Next >", ID_WIZNEXT, BS_DEFPUSHBUTTON | WS_TABSTOP, x, buttonsTop, buttonWidth, 14));
        DialogItem finish = Item(WC_BUTTONW, u"Finish", ID_WIZFINISH, BS_PUSHBUTTON | WS_TABSTOP, x, buttonsTop, buttonWidth, 14);
        // Finish lies exactly over Next and starts hidden; SetWizardButtons swaps the two.
        finish.style &= ~WS_VISIBLE;
        sheet.items.push_back(finish);
        x += buttonWidth + 4;
        sheet.items.push_back(Item(WC_BUTTONW, u"Cancel", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, x, buttonsTop, buttonWidth, 14));
        x += buttonWidth + 4;
        if (help) sheet.items.push_back(Item(WC_BUTTONW, u"Help", IDHELP, BS_PUSHBUTTON | WS_TABSTOP, x, buttonsTop, buttonWidth, 14));
        sheet.cx = cx;
    } else {
        sheet.items.push_back(Item(WC_TABCONTROLW, u"", IDC_PS_TABCONTROL, WS_TABSTOP, 4, 4, cx + 8, cy + 18));
        *pageArea = POINT{8, 18};
        // The tab control starts at 4 and is cy + 18 high, so the buttons begin 6 units below its
        // lower edge.
        buttonsTop = 4 + cy + 18 + 6;
        std::vector<std::pair<const char16_t*, int>> buttons{{u"OK", IDOK}, {u"Cancel", IDCANCEL}};
        if (!noApply) buttons.push_back({u"Apply", ID_APPLY_NOW});
        if (help) buttons.push_back({u"Help", IDHELP});
        // Aligns the row with the right edge of the tab control. With cx 200 and three buttons, x
        // is 212 - 162 + 4 = 54 and the last button ends at 212, where the tab control ends too.
        int x = cx + 12 - static_cast<int>(buttons.size()) * (buttonWidth + 4) + 4;
        for (const auto& [text, id] : buttons) {
            DWORD style = (id == IDOK ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON) | WS_TABSTOP;
            // No page has changed yet; UpdateApply enables the button later.
            if (id == ID_APPLY_NOW) style |= WS_DISABLED;
            sheet.items.push_back(Item(WC_BUTTONW, text, static_cast<DWORD>(id), style, x, buttonsTop, buttonWidth, 14));
            x += buttonWidth + 4;
        }
        sheet.cx = static_cast<short>(cx + 16);
    }
    sheet.cy = static_cast<short>(buttonsTop + 14 + 7);
    return sheet;
}

}  // namespace

// Returns copies, so the list stays valid after the lock is released. A window that is not a sheet
// gives an empty list.
std::vector<std::u16string> SheetPageTitles(HWND sheet)
{
    std::vector<std::u16string> titles;
    const auto state = SheetOf(sheet);
    LockedWindow record(sheet);
    if (state)
        for (const SheetPage& page : state->pages) titles.push_back(page.title);
    return titles;
}

}  // namespace platform::ui

HPROPSHEETPAGE CreatePropertySheetPageW(LPCPROPSHEETPAGEW page)
{
    // Shorter records that end before pcRefParent was added are accepted, but nothing smaller,
    // since the fields before it are read without further checks.
    if (!page || page->dwSize < offsetof(PROPSHEETPAGEW, pcRefParent)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* record = new _PSP;
    // The whole record as given (a page may carry its own data after it).
    record->bytes.resize(std::max<size_t>(page->dwSize, sizeof(PROPSHEETPAGEW)));
    // This copy is shallow: strings, templates and other data that the record points to stay with
    // the caller and must remain valid as long as the page is used.
    std::memcpy(record->bytes.data(), page, page->dwSize);
    record->page()->dwSize = page->dwSize;
    // A shorter record may not reach as far as the header texts, so they are set to null and the
    // page has none.
    if (page->dwSize < sizeof(PROPSHEETPAGEW)) {
        record->page()->pszHeaderTitle = nullptr;
        record->page()->pszHeaderSubTitle = nullptr;
    }
    {
        auto& table = platform::ui::Pages();
        std::lock_guard<std::mutex> guard(table.lock);
        // Entered before the callback runs, so the handle is already valid by then.
        table.live.insert(record);
    }
    PROPSHEETPAGEW* psp = record->page();
    if ((psp->dwFlags & PSP_USECALLBACK) && psp->pfnCallback) psp->pfnCallback(nullptr, PSPCB_ADDREF, psp);
    return record;
}

// Meant for pages that no sheet has taken over; a sheet releases its own. A handle that is not
// live gives an error instead of being read.
BOOL DestroyPropertySheetPage(HPROPSHEETPAGE page)
{
    if (!platform::ui::IsLivePage(page)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    platform::ui::ReleasePage(page);
    return TRUE;
}

// Takes over the pages, builds the sheet around them, shows the start page and then either runs
// the modal loop or returns the window. Apart from the check of the arguments, a failure returns
// -1 with the pages taken so far released.
INT_PTR PropertySheetW(LPCPROPSHEETHEADERW header)
{
    using namespace platform::ui;
    if (!header || header->nPages == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    auto state = std::make_shared<SheetState>();
    state->wizard = (header->dwFlags & (PSH_WIZARD | PSH_WIZARD97)) != 0;
    bool help = (header->dwFlags & PSH_HASHELP) != 0;
    for (UINT i = 0; i < header->nPages; ++i) {
        HPROPSHEETPAGE record;
        if (header->dwFlags & PSH_PROPSHEETPAGE) {
            const auto* bytes = reinterpret_cast<const BYTE*>(header->ppsp);
            size_t offset = 0;
            // The records lie one behind the other and may differ in size, so page i is found by
            // adding up the sizes before it: after records of 104 and 120 bytes the third starts
            // at 224.
            for (UINT j = 0; j < i; ++j) offset += reinterpret_cast<const PROPSHEETPAGEW*>(bytes + offset)->dwSize;
            record = CreatePropertySheetPageW(reinterpret_cast<const PROPSHEETPAGEW*>(bytes + offset));
        } else {
            record = header->phpage[i];
        }
        // Pages that are not live or fail to load are left out, and later ones move up. An index
        // in state->pages can therefore be lower than in the caller's list.
        if (!IsLivePage(record)) continue;
        SheetPage page;
        page.record = record;
        if (!LoadPageTemplate(record, page)) {
            ReleasePage(record);
            continue;
        }
        if (record->page()->dwFlags & PSP_HASHELP) help = true;
        state->pages.push_back(std::move(page));
    }
    // Nothing needs releasing here, because each page that failed to load was released in the
    // loop.
    if (state->pages.empty()) return -1;

    std::u16string caption;
    if (header->pszCaption && !IS_INTRESOURCE(header->pszCaption)) caption = header->pszCaption;
    if (!state->wizard && (header->dwFlags & PSH_PROPTITLE)) caption += u" Properties";
    if (state->wizard) {
        if (header->dwFlags & PSH_HEADER)
            state->header = PictureFrom(header->hInstance, (header->dwFlags & PSH_USEHBMHEADER) != 0, header->hbmHeader,
                                        header->pszbmHeader);
        if (header->dwFlags & PSH_WATERMARK)
            state->watermark = PictureFrom(header->hInstance, (header->dwFlags & PSH_USEHBMWATERMARK) != 0,
                                           header->hbmWatermark, header->pszbmWatermark);
    }
    POINT pageArea{};
    DialogTemplateData sheetTemplate = SheetTemplate(state->pages, state->wizard,
                                                     (header->dwFlags & PSH_NOAPPLYNOW) != 0, help, caption, &pageArea);
    int baseX = 0;
    int baseY = 0;
    BaseUnitsFor(8, &baseX, &baseY);
    // Horizontal dialog units are quarters and vertical ones eighths of the base units. With a
    // base of 6 by 13, the area at 8, 18 lands at pixel 12, 29.
    state->pageArea = POINT{pageArea.x * baseX / 4, pageArea.y * baseY / 8};
    if ((header->dwFlags & PSH_USECALLBACK) && header->pfnCallback) header->pfnCallback(nullptr, PSCB_PRECREATE, 0);

    const HWND owner = header->hwndParent ? GetAncestor(header->hwndParent, GA_ROOT) : nullptr;
    DialogCreation creation;
    creation.instance = header->hInstance;
    creation.dialogTemplate = &sheetTemplate;
    creation.parent = owner;
    creation.procedure = &SheetProcedure;
    creation.modal = !(header->dwFlags & PSH_MODELESS);
    creation.state = state;
    const HWND sheet = CreateDialogFromTemplate(creation);
    if (!sheet) {
        // Without a window no WM_NCDESTROY will clean up, so the pages are released here.
        // ReleasePage ignores a handle that is already gone.
        for (const SheetPage& page : state->pages) ReleasePage(page.record);
        return -1;
    }
    if (!state->wizard) {
        // The tab control exists only after the sheet has been created, so its handle and the tabs
        // are filled in now, before a page is shown and selected.
        state->tab = GetDlgItem(sheet, IDC_PS_TABCONTROL);
        for (size_t i = 0; i < state->pages.size(); ++i) {
            TCITEMW tab{};
            tab.mask = TCIF_TEXT;
            tab.pszText = state->pages[i].title.data();
            SendMessageW(state->tab, TCM_INSERTITEMW, i, reinterpret_cast<LPARAM>(&tab));
        }
    }
    int start = 0;
    if (header->dwFlags & PSH_USEPSTARTPAGE) {
        // The start page is looked up by its title. If several match, the last one is taken; if
        // none does, the sheet starts at page 0.
        for (size_t i = 0; header->pStartPage && i < state->pages.size(); ++i)
            if (!IS_INTRESOURCE(header->pStartPage) && state->pages[i].title == header->pStartPage) start = static_cast<int>(i);
    } else if (header->nStartPage < state->pages.size()) {
        start = static_cast<int>(header->nStartPage);
    }
    // Must come before ShowPage: a page usually sets its own buttons during PSN_SETACTIVE, and a
    // later call would overwrite them.
    if (state->wizard) SetWizardButtons(sheet, PSWIZB_BACK | PSWIZB_NEXT);
    // If the wanted page refuses, the first one is tried; should that fail too, the sheet opens
    // with no current page.
    if (!ShowPage(sheet, start, 1, false)) ShowPage(sheet, 0, 1, false);
    if ((header->dwFlags & PSH_USECALLBACK) && header->pfnCallback) header->pfnCallback(sheet, PSCB_INITIALIZED, 0);
    if (header->dwFlags & PSH_MODELESS) {
        ShowWindow(sheet, SW_SHOW);
        // The caller now runs the message loop and destroys the window, which is when the pages
        // are released.
        return reinterpret_cast<INT_PTR>(sheet);
    }
    const INT_PTR result = RunModalDialog(sheet, owner);
    // OK and Finish give 1 and Cancel gives 0; a loop that ended with a negative value is reported
    // as a cancel.
    return result < 0 ? 0 : result;
}
