// Driving the window model as a user would, for tests and front ends.
//
// Every input goes to the control's own thread as a posted message and is
// carried out there by the control, with the notifications a real control
// sends for it (a click takes the focus first, so the edit that had it gets
// EN_KILLFOCUS; typing sends EN_CHANGE per character; an IP field sends
// IPN_FIELDCHANGED; ...). After each input the driver waits until the model
// has settled: every thread that owns a window waits in a message loop with
// nothing to do (a modal dialog's loop counts). Input that a user could not
// give is refused with the reason: a control that is gone, hidden, or
// disabled (itself or an ancestor, as an owner is while a modal dialog is up).
//
// Use the driver from a thread that owns no window. Reading goes straight to
// the model under its lock.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Ui/Controls.h"

namespace platform::ui {

struct DriverResult {
    bool ok = true;
    std::string error;
    explicit operator bool() const { return ok; }
    static DriverResult Fail(std::string reason) { return DriverResult{false, std::move(reason)}; }
};

class Driver {
public:
    explicit Driver(std::chrono::milliseconds patience = std::chrono::seconds(20));

    std::chrono::milliseconds Patience() const { return patience_; }
    // Waits (within the patience) until the model has settled.
    bool Settle() const;
    // The first visible top-level window (oldest first) that `wanted` accepts,
    // waited for; null when none came within the patience.
    HWND WaitForWindow(const std::function<bool(HWND)>& wanted) const;
    // A visible top-level dialog, property sheet or wizard with this caption.
    HWND WaitForDialog(std::u16string_view caption) const;
    // The newest visible message box.
    HWND WaitForMessageBox() const;
    bool WaitUntilGone(HWND window) const;

    // Finding.
    std::vector<HWND> TopLevelWindows() const;  // visible, oldest first
    // The descendant of `root` with this control id, preferring one that is
    // shown (a sheet's current page before its hidden pages).
    HWND Find(HWND root, int id) const;
    // A descendant of `root` whose text is `text` (and of that class, when given).
    HWND FindByText(HWND root, std::u16string_view text, std::u16string_view className = {}) const;
    // The newest visible message box, or null at once.
    HWND MessageBoxNow() const;

    // Reading.
    std::u16string Text(HWND window) const;
    std::u16string ClassName(HWND window) const;
    // Enabled itself and every ancestor: a user can reach it.
    bool Enabled(HWND window) const;
    bool Visible(HWND window) const;
    UINT Checked(HWND button) const;
    HWND FocusOf(HWND window) const;  // the focus of the window's thread
    std::vector<std::vector<std::u16string>> ListRows(HWND list) const;
    std::vector<std::u16string> ListColumn(HWND list, int column = 0) const;
    std::vector<int> ListSelection(HWND list) const;
    std::vector<std::u16string> ListHeaders(HWND list) const;
    std::array<std::optional<int>, 4> IpFields(HWND control) const;
    std::optional<SYSTEMTIME> DateTime(HWND picker) const;
    std::pair<int, int> UpDownRange(HWND upDown) const;
    int UpDownPosition(HWND upDown) const;
    std::vector<std::u16string> ComboItems(HWND combo) const;
    int ComboSelection(HWND combo) const;
    std::u16string MessageBoxText(HWND box) const;
    std::u16string MessageBoxCaption(HWND box) const;
    UINT MessageBoxType(HWND box) const;
    std::vector<std::u16string> SheetPages(HWND sheet) const;
    int SheetCurrentPage(HWND sheet) const;
    HWND SheetPageWindow(HWND sheet, int index) const;
    std::u16string WizardHeaderTitle(HWND sheet) const;
    std::u16string WizardHeaderSubtitle(HWND sheet) const;
    std::string Snapshot() const;

    // Input.
    DriverResult Click(HWND control);
    DriverResult Focus(HWND control);
    // Focuses the edit, selects its text and types `text` in its place. When
    // the edit refuses characters (ES_NUMBER, the limit, read-only) the
    // result says how many it took.
    DriverResult Type(HWND edit, std::u16string_view text);
    DriverResult SetChecked(HWND button, bool checked);
    DriverResult ChooseItem(HWND combo, int index);
    DriverResult ChooseItemText(HWND combo, std::u16string_view text);
    DriverResult ClickListItem(HWND list, int index, bool add = false);
    DriverResult SelectListItems(HWND list, const std::vector<int>& indices);
    DriverResult ClickListEmpty(HWND list);
    DriverResult EnterIpAddress(HWND control, const std::array<std::optional<int>, 4>& fields);
    DriverResult ChooseDateTime(HWND picker, const std::optional<SYSTEMTIME>& value);
    DriverResult Spin(HWND upDown, int steps);
    // A sheet's page by its tab (a wizard's by Next and Back only).
    DriverResult ChoosePage(HWND sheet, int index);
    // PSBTN_OK, PSBTN_CANCEL, PSBTN_APPLYNOW, PSBTN_HELP, PSBTN_BACK,
    // PSBTN_NEXT, PSBTN_FINISH: a click on that button of the sheet.
    DriverResult PressSheetButton(HWND sheet, int button);
    DriverResult AnswerMessageBox(HWND box, int id);
    // Enter: a line break in a multi-line edit that wants one, else the
    // dialog's default button, without moving the focus (as the key does).
    DriverResult PressEnter(HWND control);
    // Escape: IDCANCEL to the dialog.
    DriverResult PressEscape(HWND control);

    // Moves the message clock (taking it over first) and settles.
    bool AdvanceClock(std::chrono::milliseconds step) const;

private:
    DriverResult Perform(HWND target, const char* what, std::function<void()> work, bool needVisible = true);
    DriverResult Reachable(HWND target, const char* what, bool needVisible) const;

    std::chrono::milliseconds patience_;
};

}  // namespace platform::ui
