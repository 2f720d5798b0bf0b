/*
 * Finds, reads and operates windows for a caller on another thread. Searches and simple reads look
 * in the shared window table under its lock, while control contents such as list rows and combo
 * items are fetched with the controls' own messages. Each input is checked for reachability,
 * posted to the window's thread as a closure, and followed by a wait until the model settles, so a
 * successful result means its consequences have played out. Waits for a window to appear or go
 * repeat their search whenever the model's revision moves. The one patience value bounds these
 * waits, and failures come back as text that names the window.
 */
#include "Platform/Ui/Driver.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "Platform/Base/Strings.h"
#include "Platform/Kernel/Detail/MessageClock.h"
#include "Platform/Ui/Desktop.h"
#include "Platform/Ui/Detail/Input.h"
#include "Platform/Ui/Detail/Inspect.h"
#include "Platform/Ui/Detail/UserInput.h"
#include "Platform/Ui/Detail/WindowTable.h"
#include "Platform/Ui/PropertySheets.h"

namespace platform::ui {
namespace {

WindowTable& Table() { return WindowTable::Instance(); }

// Names a window for error messages as class, id and, when there is one, quoted text, for example:
// Button 1 "OK". A window that has vanished still gets a phrase, so a failure can be reported
// after its target is destroyed.
std::string Describe(HWND window)
{
    LockedWindow record(window);
    if (!record) return "a window that is gone";
    std::string text = Narrow(record->windowClass->name) + " " + std::to_string(record->id);
    if (!record->text.empty()) text += " \"" + Narrow(record->text) + "\"";
    return text;
}

// Compares the characters of the kind, not the pointers, because Kind() returns a plain C string.
// A window without control state is of no kind.
bool IsKind(HWND window, const char* kind)
{
    LockedWindow record(window);
    return record && record->state && std::string(record->state->Kind()) == kind;
}

// Polls the model's revision: the wait for a window ends when it appears.
HWND WaitFor(const std::function<HWND()>& find, std::chrono::milliseconds patience)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        // The revision is read before the search, so a change that lands while `find` runs still
        // counts as newer than `seen`. Read after the search, such a change would pass for one
        // already examined and the wait could sleep through it.
        const uint64_t seen = Revision();
        if (const HWND found = find()) return found;
        const auto now = std::chrono::steady_clock::now();
        // The deadline is tested only after a search, so even a patience of zero looks once before
        // giving up.
        if (now >= deadline) return nullptr;
        // Only the time left is passed on, so a model that keeps changing cannot stretch the whole
        // wait beyond the patience.
        WaitForChange(seen, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
    }
}

// Narrows the message result to the type the caller needs. A -1 that a control returns for "none"
// or "error" stays -1 when T is int.
template <class T>
T SendTo(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return static_cast<T>(SendMessageW(window, message, wParam, lParam));
}

}  // namespace

Driver::Driver(std::chrono::milliseconds patience) : patience_(patience) {}

bool Driver::Settle() const { return WaitUntilSettled(patience_); }

// The lock covers both the listing and the visibility checks, so the list is one consistent
// picture. It is released on return, and a window in the list may be gone by the time the caller
// uses it.
std::vector<HWND> Driver::TopLevelWindows() const
{
    std::vector<HWND> windows;
    std::lock_guard<std::recursive_mutex> guard(Table().Lock());
    for (const HWND top : Table().TopLevel())
        if (const auto record = Table().Find(top); record && record->Visible()) windows.push_back(top);
    return windows;
}

HWND Driver::WaitForWindow(const std::function<bool(HWND)>& wanted) const
{
    return WaitFor(
        [&]() -> HWND {
            // `wanted` runs after TopLevelWindows has released its lock, so it must cope with a
            // window that has disappeared since.
            for (const HWND window : TopLevelWindows())
                if (wanted(window)) return window;
            return nullptr;
        },
        patience_);
}

HWND Driver::WaitForDialog(std::u16string_view caption) const
{
    return WaitForWindow([&](HWND window) {
        LockedWindow record(window);
        // Message boxes are left out because they often carry the same caption as the dialog that
        // raised them; WaitForMessageBox finds those.
        return record && record->dialog && record->text == caption && !IsKind(window, "messageBox");
    });
}

HWND Driver::MessageBoxNow() const
{
    const std::vector<HWND> windows = TopLevelWindows();
    // The list is oldest first, so walking it backwards meets the newest box first. With one box
    // opened on top of another, that is the one to answer.
    for (auto it = windows.rbegin(); it != windows.rend(); ++it)
        if (IsKind(*it, "messageBox")) return *it;
    return nullptr;
}

HWND Driver::WaitForMessageBox() const
{
    return WaitFor([&] { return MessageBoxNow(); }, patience_);
}

bool Driver::WaitUntilGone(HWND window) const
{
    // The handle itself serves as the "found" value that ends the wait, so `window` must not be
    // null. Being hidden counts as gone, even if the window still exists.
    return WaitFor([&]() -> HWND { return IsWindow(window) && IsWindowVisible(window) ? nullptr : window; },
                   patience_) != nullptr;
}

// Searches breadth first from the children of `root`, so a control nearer the root wins over a
// deeper one with the same id. The root itself is never a match.
HWND Driver::Find(HWND root, int id) const
{
    std::lock_guard<std::recursive_mutex> guard(Table().Lock());
    // Keeps the first hidden match as a fallback. The search goes on past it, since a shown
    // control with the same id may come later, as on another page of a sheet.
    HWND hidden = nullptr;
    std::vector<HWND> pending;
    if (const auto record = Table().Find(root)) pending = record->children;
    // The vector grows while it is being walked, so the loop must use an index and read size()
    // afresh each time; the insertion below can invalidate iterators.
    for (size_t i = 0; i < pending.size(); ++i) {
        const auto record = Table().Find(pending[i]);
        if (!record) continue;
        if (static_cast<int>(record->id) == id) {
            if (IsWindowVisible(pending[i])) return pending[i];
            if (!hidden) hidden = pending[i];
        }
        pending.insert(pending.end(), record->children.begin(), record->children.end());
    }
    return hidden;
}

// Uses the same breadth-first walk as Find but takes the first match, shown or hidden. The text
// must match exactly as stored, so a button stored as "&Next" is not found by "Next".
HWND Driver::FindByText(HWND root, std::u16string_view text, std::u16string_view className) const
{
    std::lock_guard<std::recursive_mutex> guard(Table().Lock());
    std::vector<HWND> pending;
    if (const auto record = Table().Find(root)) pending = record->children;
    for (size_t i = 0; i < pending.size(); ++i) {
        const auto record = Table().Find(pending[i]);
        if (!record) continue;
        // An empty class name accepts any class; otherwise the class is compared without regard to
        // case, unlike the text.
        if (record->text == text && (className.empty() || WideCompareNoCase(record->windowClass->name, className) == 0))
            return pending[i];
        pending.insert(pending.end(), record->children.begin(), record->children.end());
    }
    return nullptr;
}

std::u16string Driver::Text(HWND window) const
{
    LockedWindow record(window);
    return record ? record->text : std::u16string();
}

std::u16string Driver::ClassName(HWND window) const
{
    LockedWindow record(window);
    return record ? record->windowClass->name : std::u16string();
}

// The `false` leaves visibility out of the question, so a hidden but enabled control still counts
// as enabled.
bool Driver::Enabled(HWND window) const
{
    std::lock_guard<std::recursive_mutex> guard(Table().Lock());
    return Table().Reachable(window, false);
}

bool Driver::Visible(HWND window) const { return IsWindowVisible(window) != FALSE; }

UINT Driver::Checked(HWND button) const { return SendTo<UINT>(button, BM_GETCHECK, 0, 0); }

HWND Driver::FocusOf(HWND window) const
{
    std::lock_guard<std::recursive_mutex> guard(Table().Lock());
    const auto record = Table().Find(window);
    return record ? Table().Focus(record->thread) : nullptr;
}

std::vector<std::vector<std::u16string>> Driver::ListRows(HWND list) const
{
    std::vector<std::vector<std::u16string>> rows;
    const int count = SendTo<int>(list, LVM_GETITEMCOUNT, 0, 0);
    // A list without column headers still has its item labels, so at least one column is read.
    // Subitem 0 is that label.
    const int columns = std::max<int>(1, static_cast<int>(ListHeaders(list).size()));
    for (int i = 0; i < count; ++i) {
        std::vector<std::u16string> row;
        for (int column = 0; column < columns; ++column) {
            // Cleared for every cell, so a cell for which the control writes nothing reads as
            // empty and not as the text of the cell before. The buffer has room for 1023
            // characters and the terminator.
            WCHAR text[1024] = {};
            LVITEMW item{};
            item.iSubItem = column;
            item.pszText = text;
            item.cchTextMax = 1024;
            SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
            row.emplace_back(text);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<std::u16string> Driver::ListColumn(HWND list, int column) const
{
    std::vector<std::u16string> texts;
    for (const auto& row : ListRows(list)) texts.push_back(column < static_cast<int>(row.size()) ? row[column] : u"");
    return texts;
}

std::vector<int> Driver::ListSelection(HWND list) const
{
    std::vector<int> selected;
    // Each query looks for the next selected item after `i`, and -1 starts before the first. With
    // items 1 and 3 selected, `i` runs -1, 1, 3, -1 and the result is {1, 3}.
    for (int i = -1; (i = SendTo<int>(list, LVM_GETNEXTITEM, static_cast<WPARAM>(i), LVNI_SELECTED)) >= 0;)
        selected.push_back(i);
    return selected;
}

std::vector<std::u16string> Driver::ListHeaders(HWND list) const
{
    std::vector<std::u16string> headers;
    // Asks for columns one after another until the list refuses an index, so three columns end the
    // loop at i = 3.
    for (int i = 0;; ++i) {
        WCHAR text[256] = {};
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT;
        column.pszText = text;
        column.cchTextMax = 256;
        if (!SendMessageW(list, LVM_GETCOLUMNW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&column))) break;
        headers.emplace_back(text);
    }
    return headers;
}

// Splits the control's text at the dots and keeps a blank field apart from a zero: "10..0.1" gives
// 10, nothing, 0 and 1.
std::array<std::optional<int>, 4> Driver::IpFields(HWND control) const
{
    std::array<std::optional<int>, 4> fields;
    const std::u16string text = Text(control);
    size_t field = 0;
    std::optional<int> value;
    for (const char16_t c : text) {
        if (c == u'.') {
            if (field < 4) fields[field++] = value;
            value.reset();
        } else if (c >= u'0' && c <= u'9') {
            // Builds the number digit by digit: "192" goes 1, 19, 192. The first digit turns an
            // empty value into a number, which is how a field becomes filled.
            value = value.value_or(0) * 10 + (c - u'0');
        }
    }
    // No dot follows the last field, so it is stored here. The bounds check drops whatever comes
    // after a fourth dot.
    if (field < 4) fields[field] = value;
    return fields;
}

std::optional<SYSTEMTIME> Driver::DateTime(HWND picker) const
{
    SYSTEMTIME value{};
    // A picker whose check box is cleared answers GDT_NONE, which comes back as no value, as does
    // an error.
    if (SendTo<LRESULT>(picker, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&value)) != GDT_VALID) return std::nullopt;
    return value;
}

std::pair<int, int> Driver::UpDownRange(HWND upDown) const
{
    int lower = 0;
    int upper = 0;
    SendMessageW(upDown, UDM_GETRANGE32, reinterpret_cast<WPARAM>(&lower), reinterpret_cast<LPARAM>(&upper));
    return {lower, upper};
}

int Driver::UpDownPosition(HWND upDown) const { return SendTo<int>(upDown, UDM_GETPOS32, 0, 0); }

std::vector<std::u16string> Driver::ComboItems(HWND combo) const
{
    std::vector<std::u16string> items;
    const int count = SendTo<int>(combo, CB_GETCOUNT, 0, 0);
    for (int i = 0; i < count; ++i) {
        const int length = SendTo<int>(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0);
        // The length excludes the terminator and is negative on error, so it is raised to zero
        // before it becomes a size. An item of 3 characters gets a buffer of 4, cut back to 3
        // below.
        std::u16string text(static_cast<size_t>(std::max(length, 0)) + 1, u'\0');
        SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text.data()));
        text.resize(static_cast<size_t>(std::max(length, 0)));
        items.push_back(std::move(text));
    }
    return items;
}

// Gives -1 when nothing is selected.
int Driver::ComboSelection(HWND combo) const { return SendTo<int>(combo, CB_GETCURSEL, 0, 0); }

// The message is the text of a child control, while the caption is the text of the box itself.
std::u16string Driver::MessageBoxText(HWND box) const { return Text(GetDlgItem(box, 0xFFFF)); }
std::u16string Driver::MessageBoxCaption(HWND box) const { return Text(box); }

UINT Driver::MessageBoxType(HWND box) const { return MessageBoxStyle(box); }

std::vector<std::u16string> Driver::SheetPages(HWND sheet) const { return SheetPageTitles(sheet); }

// Asks for the current page's window first and turns that into an index; -1 means the sheet has no
// current page.
int Driver::SheetCurrentPage(HWND sheet) const
{
    const HWND page = PropSheet_GetCurrentPageHwnd(sheet);
    return page ? SendTo<int>(sheet, PSM_HWNDTOINDEX, reinterpret_cast<WPARAM>(page), 0) : -1;
}

HWND Driver::SheetPageWindow(HWND sheet, int index) const
{
    return reinterpret_cast<HWND>(SendMessageW(sheet, PSM_INDEXTOHWND, static_cast<WPARAM>(index), 0));
}

std::u16string Driver::WizardHeaderTitle(HWND sheet) const { return Text(GetDlgItem(sheet, 0x3026)); }
std::u16string Driver::WizardHeaderSubtitle(HWND sheet) const { return Text(GetDlgItem(sheet, 0x3027)); }

std::string Driver::Snapshot() const { return platform::ui::Snapshot(); }

// Both questions are asked under one lock, so the answer fits a single state of the model. A
// window that is disabled and hidden is reported as disabled. The lock is gone on return, so the
// answer can be out of date when the input arrives.
DriverResult Driver::Reachable(HWND target, const char* what, bool needVisible) const
{
    std::lock_guard<std::recursive_mutex> guard(Table().Lock());
    const auto record = Table().Find(target);
    if (!record) return DriverResult::Fail(std::string("cannot ") + what + ": no such window");
    if (!Table().Reachable(target, false))
        return DriverResult::Fail(std::string("cannot ") + what + " " + Describe(target) + ": it is disabled");
    if (needVisible && !Table().Reachable(target, true))
        return DriverResult::Fail(std::string("cannot ") + what + " " + Describe(target) + ": it is not shown");
    return DriverResult{};
}

// The path every input takes. `work` runs on the target's thread and may run after this call has
// given up waiting, so closures must own what they capture and never refer to the caller's locals.
// Success means the input was delivered and the model settled, not that it had the wanted effect;
// callers that care read the state back.
DriverResult Driver::Perform(HWND target, const char* what, std::function<void()> work, bool needVisible)
{
    if (DriverResult reach = Reachable(target, what, needVisible); !reach) return reach;
    // The target can be destroyed between the check above and the posting.
    if (!PostInput(target, std::move(work))) return DriverResult::Fail(std::string("cannot ") + what + ": the window is gone");
    if (!Settle())
        return DriverResult::Fail(std::string("the window model did not settle within ") +
                                  std::to_string(patience_.count()) + " ms after " + what + " " + Describe(target));
    return DriverResult{};
}

DriverResult Driver::Click(HWND control)
{
    return Perform(control, "click", [control] { SendMessageW(control, BM_CLICK, 0, 0); });
}

DriverResult Driver::Focus(HWND control)
{
    return Perform(control, "focus", [control] { SetFocus(control); });
}

DriverResult Driver::Type(HWND edit, std::u16string_view text)
{
    // Written on the edit's thread and read here, hence atomic; shared, because the closure may
    // outlive this call when settling times out. It stays at -1 until the typing has run.
    auto accepted = std::make_shared<std::atomic<int>>(-1);
    const std::u16string typed(text);
    DriverResult result = Perform(edit, "type into", [edit, typed, accepted] {
        SetFocus(edit);
        // Selects the whole text, so the first accepted character replaces it and the rest follow
        // at the caret.
        SendMessageW(edit, EM_SETSEL, 0, -1);
        *accepted = TypeCharacters(edit, typed);
    });
    if (!result) return result;
    // Typing "12a" into a number-only edit is reported as "took 2 of 3 characters". What was
    // accepted stays in the edit.
    if (accepted->load() >= 0 && accepted->load() != static_cast<int>(typed.size()))
        return DriverResult::Fail(Describe(edit) + " took " + std::to_string(accepted->load()) + " of " +
                                  std::to_string(typed.size()) + " characters");
    return result;
}

DriverResult Driver::SetChecked(HWND button, bool checked)
{
    // A click toggles, so a button already in the wanted state must be left alone. An
    // indeterminate button counts as not checked.
    if ((Checked(button) == BST_CHECKED) == checked) return DriverResult{};
    DriverResult result = Click(button);
    // A click only asks for a change and the program may answer it otherwise, so the state is read
    // again.
    if (result && (Checked(button) == BST_CHECKED) != checked)
        return DriverResult::Fail("a click did not change " + Describe(button));
    return result;
}

DriverResult Driver::ChooseItem(HWND combo, int index)
{
    return Perform(combo, "choose in", [combo, index] { ChooseComboItem(combo, index); });
}

DriverResult Driver::ChooseItemText(HWND combo, std::u16string_view text)
{
    const std::vector<std::u16string> items = ComboItems(combo);
    // Matches the whole text exactly; among equal items the first is chosen. ComboItems keeps the
    // control's order, so the position found is the item's index.
    const auto it = std::find(items.begin(), items.end(), text);
    if (it == items.end()) return DriverResult::Fail(Describe(combo) + " has no item \"" + Narrow(text) + "\"");
    return ChooseItem(combo, static_cast<int>(it - items.begin()));
}

DriverResult Driver::ClickListItem(HWND list, int index, bool add)
{
    // Checked before posting, because the posted work has no way to report a bad index.
    if (index < 0 || index >= SendTo<int>(list, LVM_GETITEMCOUNT, 0, 0))
        return DriverResult::Fail(Describe(list) + " has no item " + std::to_string(index));
    // The qualification is needed: inside the class the plain name means this method, not the free
    // function that does the clicking.
    return Perform(list, "click in", [list, index, add] { platform::ui::ClickListItem(list, index, add); });
}

DriverResult Driver::SelectListItems(HWND list, const std::vector<int>& indices)
{
    if (indices.empty()) return ClickListEmpty(list);
    // The first click replaces the old selection and the later ones add to it: {2, 5} clicks 2
    // alone, then adds 5. A failure part way leaves the earlier clicks in effect.
    for (size_t i = 0; i < indices.size(); ++i)
        if (DriverResult result = ClickListItem(list, indices[i], i > 0); !result) return result;
    return DriverResult{};
}

DriverResult Driver::ClickListEmpty(HWND list)
{
    return Perform(list, "click in", [list] { platform::ui::ClickListEmpty(list); });
}

DriverResult Driver::EnterIpAddress(HWND control, const std::array<std::optional<int>, 4>& fields)
{
    return Perform(control, "type into", [control, fields] { platform::ui::EnterIpAddress(control, fields); });
}

DriverResult Driver::ChooseDateTime(HWND picker, const std::optional<SYSTEMTIME>& value)
{
    return Perform(picker, "set", [picker, value] { platform::ui::ChooseDateTime(picker, value); });
}

DriverResult Driver::Spin(HWND upDown, int steps)
{
    return Perform(upDown, "press", [upDown, steps] { PressSpin(upDown, steps); });
}

DriverResult Driver::ChoosePage(HWND sheet, int index)
{
    // A sheet without a tab control is taken to be a wizard. The tab is also the target of the
    // input, so it is the tab that must be enabled and shown.
    const HWND tab = GetDlgItem(sheet, IDC_PS_TABCONTROL);
    if (!tab) return DriverResult::Fail("a wizard's pages are chosen with Next and Back");
    return Perform(tab, "choose the page of", [tab, index] { ChooseTab(tab, index); });
}

DriverResult Driver::PressSheetButton(HWND sheet, int button)
{
    // Indexed by the PSBTN_ values, which run from PSBTN_BACK = 0 to PSBTN_HELP = 6, so the order
    // must not change: PSBTN_APPLYNOW is 4 and picks ID_APPLY_NOW.
    static const int kIds[] = {ID_WIZBACK, ID_WIZNEXT, ID_WIZFINISH, IDOK, ID_APPLY_NOW, IDCANCEL, IDHELP};
    if (button < 0 || button > PSBTN_HELP) return DriverResult::Fail("no such sheet button");
    const HWND control = GetDlgItem(sheet, kIds[button]);
    if (!control) return DriverResult::Fail(Describe(sheet) + " has no such button");
    return Click(control);
}

DriverResult Driver::AnswerMessageBox(HWND box, int id)
{
    const HWND button = GetDlgItem(box, id);
    if (!button) return DriverResult::Fail(Describe(box) + " has no button " + std::to_string(id));
    return Click(button);
}

DriverResult Driver::PressEnter(HWND control)
{
    return Perform(control, "press Enter in", [control] {
        const LONG style = GetWindowLongW(control, GWL_STYLE);
        WCHAR className[32] = {};
        GetClassNameW(control, className, 32);
        // The edit keeps the key only if it is multi-line and also wants returns; a multi-line
        // edit without ES_WANTRETURN lets it go to the dialog.
        if (std::u16string(className) == WC_EDITW && (style & ES_MULTILINE) && (style & ES_WANTRETURN)) {
            SendMessageW(control, WM_CHAR, u'\r', 0);
            return;
        }
        const HWND dialog = GetAncestor(control, GA_ROOT);
        const LRESULT answer = SendMessageW(dialog, DM_GETDEFID, 0, 0);
        // The high word says whether the dialog has a default button and the low word holds its
        // id; without one, Enter means IDOK.
        const int id = HIWORD(answer) == DC_HASDEFID ? LOWORD(answer) : IDOK;
        const HWND button = GetDlgItem(dialog, id);
        // A disabled default button swallows the key. When no such button exists, the command is
        // still sent, with a null handle.
        if (button && !IsWindowEnabled(button)) return;
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
    });
}

DriverResult Driver::PressEscape(HWND control)
{
    return Perform(control, "press Escape in", [control] {
        const HWND dialog = GetAncestor(control, GA_ROOT);
        // The command goes out even if the dialog has no Cancel button, since dialogs commonly
        // handle IDCANCEL without one.
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
    });
}

bool Driver::AdvanceClock(std::chrono::milliseconds step) const
{
    UseManualClock();
    // The count becomes unsigned here, so `step` must not be negative.
    platform::ui::AdvanceClock(static_cast<uint64_t>(step.count()));
    return Settle();
}

}  // namespace platform::ui
