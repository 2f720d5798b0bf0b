// Dialogs from templates: the messages a dialog procedure receives and their
// order, the edit styles a user meets, radio groups, refused input, modal
// dialogs over their owner, window timers on the moved clock, and message
// boxes.
#include <climits>

#include "UiTestSupport.h"

namespace uitest {
namespace {

using Lines = std::vector<std::string>;

// Dialogs made from templates are operated as a user would, and the messages their procedure logs
// are compared, often as a complete ordered list. Open passes setup_ to the dialog procedure and
// leaves the creation messages in log_, so tests interested only in later input clear the log
// themselves. Handlers that open a modal dialog or message box are put into setup_ before Open.
// They block on the UI thread inside the modal call while the test thread finds the new window and
// answers it, which is why results cross between the threads in atomics.
class DialogTest : public UiTest {
protected:
    void Open()
    {
        setup_.log = &log_;
        setup_.name = "dlg";
        ui_.Run([&] {
            dialog_ = CreateDialogParamW(TestModule(), MAKEINTRESOURCEW(IDD_CONTROLS), nullptr, &LoggingDialogProcedure,
                                         reinterpret_cast<LPARAM>(&setup_));
            ShowWindow(dialog_, SW_SHOW);
        });
        ASSERT_NE(dialog_, nullptr);
        // The messages caused by showing the dialog have to be handled before a test reads or
        // clears the log, or they would turn up among its own lines.
        ASSERT_TRUE(driver_.Settle());
    }
    HWND Item(int id) const { return GetDlgItem(dialog_, id); }

    MessageLog log_;
    LoggingDialog setup_;
    HWND dialog_ = nullptr;
};

TEST_F(DialogTest, InitDialogComesWithEveryControlAndFocusGoesToTheFirstTabStop)
{
    Open();
    // The whole log is compared, so this also fixes the order: the controls already exist when
    // WM_INITDIALOG arrives, and the focus is set only after it.
    EXPECT_EQ(log_.Lines(), (Lines{"dlg WM_INITDIALOG controls=20", "dlg WM_COMMAND 1001 EN_SETFOCUS"}));
    EXPECT_EQ(driver_.FocusOf(dialog_), Item(IDC_NUMBER));
    EXPECT_EQ(driver_.Text(dialog_), u"Controls");
    // Positions are the template's dialog units through the font's base units
    // (6 x 13 for 8 points), each edge rounded: the edit at 120, 7, 100 x 14.
    RECT rect{};
    GetWindowRect(Item(IDC_NAME), &rect);
    RECT dialogRect{};
    GetWindowRect(dialog_, &dialogRect);
    // Both rectangles are in screen coordinates, so subtracting the dialog's corner gives the
    // place inside it. The exact 180 also means that no frame shifts the controls.
    EXPECT_EQ(rect.left - dialogRect.left, 180);    // 120 * 6 / 4
    EXPECT_EQ(rect.top - dialogRect.top, 11);       // 7 * 13 / 8 = 11.4
    // The right edge lies at 120 + 100 = 220 units, which is 330 pixels.
    EXPECT_EQ(rect.right - rect.left, 150);         // 220 * 6 / 4 - 180
    // The height is the difference of the two rounded edges, 34 - 11 = 23, and is not scaled from
    // the 14 units by itself.
    EXPECT_EQ(rect.bottom - rect.top, 34 - 11);     // 21 * 13 / 8 = 34.1
}

TEST_F(DialogTest, TypingSendsChangePerCharacterAndAClickMovesTheFocusFirst)
{
    Open();
    log_.Clear();
    ASSERT_TRUE(driver_.Type(Item(IDC_NAME), u"ab"));
    // Control 1001 has held the focus since the dialog opened, so it loses it first. Then each of
    // the two characters brings its own EN_UPDATE and EN_CHANGE pair.
    EXPECT_EQ(log_.Lines(), (Lines{"dlg WM_COMMAND 1001 EN_KILLFOCUS", "dlg WM_COMMAND 1002 EN_SETFOCUS",
                                   "dlg WM_COMMAND 1002 EN_UPDATE", "dlg WM_COMMAND 1002 EN_CHANGE",
                                   "dlg WM_COMMAND 1002 EN_UPDATE", "dlg WM_COMMAND 1002 EN_CHANGE"}));
    EXPECT_EQ(driver_.Text(Item(IDC_NAME)), u"ab");
    log_.Clear();
    ASSERT_TRUE(driver_.Click(Item(IDOK)));
    // The focus lines come before BN_CLICKED, so a handler for the button runs after the edit's
    // EN_KILLFOCUS.
    EXPECT_EQ(log_.Lines(), (Lines{"dlg WM_COMMAND 1002 EN_KILLFOCUS", "dlg WM_COMMAND 1 BN_CLICKED"}));
}

TEST_F(DialogTest, SettingTextNotifiesASingleLineEditOnly)
{
    Open();
    log_.Clear();
    ui_.Run([&] {
        SetDlgItemTextW(dialog_, IDC_NAME, u"x");
        SetDlgItemTextW(dialog_, IDC_NOTES, u"y");
    });
    // Both edits were set, but only 1002 is reported: a multi-line edit does not notify its parent
    // when its text is set by message.
    EXPECT_EQ(log_.Lines(), (Lines{"dlg WM_COMMAND 1002 EN_UPDATE", "dlg WM_COMMAND 1002 EN_CHANGE"}));
    EXPECT_EQ(driver_.Text(Item(IDC_NOTES)), u"y");
}

// allTaken is the expected ok of the driver's result. It is false as soon as one character is
// refused, even though the accepted ones remain in the edit.
struct TypingCase {
    const char* name;
    int control;
    std::u16string typed;
    std::u16string expected;
    bool allTaken;
};

TEST_F(DialogTest, EditStylesDecideWhatTypingLeaves)
{
    // Three rows use IDC_NAME, and each starts afresh: after "abcde" the text is "ab", so typing
    // replaces what was there. In the multi-line edit a typed \r is stored as \r\n.
    const TypingCase cases[] = {
        {"digits only", IDC_NUMBER, u"12a3", u"123", false},
        {"the limit", IDC_NAME, u"abcdefg", u"abcde", false},
        {"read-only", IDC_READONLY, u"x", u"", false},
        {"line break in a multi-line edit that wants it", IDC_NOTES, u"a\rb", u"a\r\nb", true},
        {"line break refused by a single-line edit", IDC_NAME, u"a\rb", u"ab", false},
        {"Russian text", IDC_NAME, u"Имя", u"Имя", true},
    };
    Open();
    // The limit of 5 applies to every IDC_NAME row: seven letters leave five, while the other rows
    // stay below it.
    ui_.Run([&] { SendMessageW(Item(IDC_NAME), EM_LIMITTEXT, 5, 0); });
    for (const TypingCase& c : cases) {
        SCOPED_TRACE(c.name);
        const platform::ui::DriverResult result = driver_.Type(Item(c.control), c.typed);
        EXPECT_EQ(result.ok, c.allTaken) << result.error;
        EXPECT_EQ(driver_.Text(Item(c.control)), c.expected);
    }
    // This notification comes from the row that types past the limit.
    EXPECT_TRUE(log_.Contains("dlg WM_COMMAND 1002 EN_MAXTEXT"));
}

TEST_F(DialogTest, AnAutomaticRadioButtonClearsOnlyItsOwnGroup)
{
    Open();
    ui_.Run([&] {
        CheckRadioButton(dialog_, IDC_RADIO_ONE, IDC_RADIO_THREE, IDC_RADIO_ONE);
        // The other group is checked by a separate call, since CheckRadioButton touches only the
        // buttons in the range it is given.
        CheckDlgButton(dialog_, IDC_OTHER_RADIO, BST_CHECKED);
    });
    // A real click is needed here, because clearing the rest of the group is the button's own
    // answer to being clicked.
    ASSERT_TRUE(driver_.Click(Item(IDC_RADIO_THREE)));
    EXPECT_EQ(driver_.Checked(Item(IDC_RADIO_ONE)), static_cast<UINT>(BST_UNCHECKED));
    EXPECT_EQ(driver_.Checked(Item(IDC_RADIO_TWO)), static_cast<UINT>(BST_UNCHECKED));
    EXPECT_EQ(driver_.Checked(Item(IDC_RADIO_THREE)), static_cast<UINT>(BST_CHECKED));
    EXPECT_EQ(driver_.Checked(Item(IDC_OTHER_RADIO)), static_cast<UINT>(BST_CHECKED));
    // Switching on and then off guarantees at least one click, whatever state the box started in.
    ASSERT_TRUE(driver_.SetChecked(Item(IDC_CHECK), true));
    ASSERT_TRUE(driver_.SetChecked(Item(IDC_CHECK), false));
    EXPECT_TRUE(log_.Contains("dlg WM_COMMAND 1004 BN_CLICKED"));
}

TEST_F(DialogTest, InputThatAUserCouldNotGiveIsRefusedWithTheReason)
{
    Open();
    ui_.Run([&] {
        EnableWindow(Item(IDC_NAME), FALSE);
        ShowWindow(Item(IDC_OPEN), SW_HIDE);
    });
    // Disabling and hiding controls may log lines of their own, and the last check needs a log
    // that only the refused input could have filled.
    log_.Clear();
    platform::ui::DriverResult typed = driver_.Type(Item(IDC_NAME), u"x");
    EXPECT_FALSE(typed.ok);
    EXPECT_NE(typed.error.find("disabled"), std::string::npos) << typed.error;
    platform::ui::DriverResult clicked = driver_.Click(Item(IDC_OPEN));
    EXPECT_FALSE(clicked.ok);
    EXPECT_NE(clicked.error.find("not shown"), std::string::npos) << clicked.error;
    // Refused input must leave no trace at all, not even a change of focus.
    EXPECT_TRUE(log_.Lines().empty());
}

// The caller passes a pointer to its string, which must live until the dialog ends. OK and Cancel
// both copy the name into it and end the dialog with their own id, so only the return value tells
// them apart.
INT_PTR ChooserProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        // The pointer arrives only with WM_INITDIALOG, so it is kept in the dialog for the later
        // WM_COMMAND.
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        return TRUE;
    }
    if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        auto* chosen = reinterpret_cast<std::u16string*>(GetWindowLongPtrW(dialog, DWLP_USER));
        // Room for 63 characters and the terminator; a longer text is cut.
        WCHAR text[64] = {};
        GetDlgItemTextW(dialog, IDC_NAME, text, 64);
        *chosen = text;
        EndDialog(dialog, LOWORD(wParam));
        return TRUE;
    }
    return FALSE;
}

TEST_F(DialogTest, AModalDialogDisablesItsOwnerUntilItEnds)
{
    // The UI thread fills this through the chooser. It needs no atomic because it is read only
    // after the chooser has closed.
    std::u16string chosen;
    std::atomic<INT_PTR> answer{0};
    setup_.onCommand = [&](HWND dialog, int id) {
        if (id != IDC_OPEN) return;
        // This call runs its own message loop and returns only when the chooser ends, so the click
        // that starts it has to return to the test while the handler is still inside.
        answer = DialogBoxParamW(TestModule(), MAKEINTRESOURCEW(IDD_CHOOSER), dialog, &ChooserProcedure,
                                 reinterpret_cast<LPARAM>(&chosen));
    };
    Open();
    ASSERT_TRUE(driver_.Click(Item(IDC_OPEN)));
    const HWND chooser = driver_.WaitForDialog(u"Chooser");
    ASSERT_NE(chooser, nullptr);
    EXPECT_FALSE(driver_.Enabled(dialog_));
    // The owner is disabled, so typing into one of its children is refused as well.
    EXPECT_FALSE(driver_.Type(Item(IDC_NAME), u"owner").ok);
    ASSERT_TRUE(driver_.Type(driver_.Find(chooser, IDC_NAME), u"zz"));
    ASSERT_TRUE(driver_.Click(driver_.Find(chooser, IDOK)));
    EXPECT_FALSE(IsWindow(chooser));
    // EndDialog's value comes back through DialogBoxParamW to the handler, which stores it for
    // this thread.
    EXPECT_EQ(answer.load(), IDOK);
    EXPECT_EQ(chosen, u"zz");
    EXPECT_TRUE(driver_.Enabled(dialog_));
}

TEST_F(DialogTest, WindowTimersFireOnTheMovedClockOnceHoweverFarTheyFellBehind)
{
    Open();
    ui_.Run([&] { SetTimer(dialog_, 1, 1000, nullptr); });
    log_.Clear();
    // The timer is due at 1000 ms: 999 brings nothing, and one more millisecond fires it.
    ASSERT_TRUE(driver_.AdvanceClock(std::chrono::milliseconds(999)));
    EXPECT_TRUE(log_.Lines().empty());
    ASSERT_TRUE(driver_.AdvanceClock(std::chrono::milliseconds(1)));
    EXPECT_EQ(log_.Lines(), (Lines{"dlg WM_TIMER 1"}));
    ASSERT_TRUE(driver_.AdvanceClock(std::chrono::milliseconds(5000)));
    // Five periods passed in one move but added only one line; the first line is still there
    // because the log was not cleared.
    EXPECT_EQ(log_.Lines(), (Lines{"dlg WM_TIMER 1", "dlg WM_TIMER 1"}));
    // Setting it again restarts it; killing it ends it.
    ui_.Run([&] { SetTimer(dialog_, 1, 1000, nullptr); });
    ASSERT_TRUE(driver_.AdvanceClock(std::chrono::milliseconds(600)));
    ui_.Run([&] { SetTimer(dialog_, 1, 1000, nullptr); });
    // 1200 ms have passed since the first of these two settings but only 600 since the second, so
    // nothing is due.
    ASSERT_TRUE(driver_.AdvanceClock(std::chrono::milliseconds(600)));
    EXPECT_EQ(log_.Lines().size(), 2u);
    ui_.Run([&] { EXPECT_TRUE(KillTimer(dialog_, 1)); });
    ASSERT_TRUE(driver_.AdvanceClock(std::chrono::milliseconds(3000)));
    EXPECT_EQ(log_.Lines().size(), 2u);
    // Killing a timer that is already gone reports FALSE.
    ui_.Run([&] { EXPECT_FALSE(KillTimer(dialog_, 1)); });
}

TEST_F(DialogTest, AMessageBoxIsAModalDialogAnsweredByItsButtons)
{
    std::atomic<int> answer{0};
    // The handler stays inside MessageBoxW until a button is pressed, so answer is written only
    // after the box has closed.
    setup_.onCommand = [&](HWND dialog, int id) {
        if (id == IDC_OPEN)
            answer = MessageBoxW(dialog, u"Вы уверены, что хотите удалить группу?", u"",
                                 MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
    };
    Open();
    ASSERT_TRUE(driver_.Click(Item(IDC_OPEN)));
    const HWND box = driver_.WaitForMessageBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(driver_.MessageBoxText(box), u"Вы уверены, что хотите удалить группу?");
    EXPECT_EQ(driver_.MessageBoxCaption(box), u"");
    // The flags are read back unchanged, including the default-button bit that explains the focus
    // below.
    EXPECT_EQ(driver_.MessageBoxType(box), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
    EXPECT_EQ(driver_.FocusOf(box), GetDlgItem(box, IDNO));  // the second button is the default
    EXPECT_FALSE(driver_.Enabled(dialog_));
    ASSERT_TRUE(driver_.AnswerMessageBox(box, IDYES));
    EXPECT_EQ(answer.load(), IDYES);
    EXPECT_TRUE(driver_.Enabled(dialog_));
    EXPECT_EQ(driver_.MessageBoxNow(), nullptr);
}

TEST_F(DialogTest, WithoutAnInteractiveDesktopAMessageBoxIsALineAndTheFirstButton)
{
    platform::ui::SetInteractive(false);
    // Capturing starts before the first box, because each box is written to stderr as soon as it
    // is called.
    testing::internal::CaptureStderr();
    // No window appears and nobody has to answer: the call returns the first button of its set,
    // Yes here. A null caption is printed as "Error".
    EXPECT_EQ(MessageBoxW(nullptr, u"Невозможно", nullptr, MB_YESNO), IDYES);
    EXPECT_EQ(MessageBoxW(nullptr, u"b", u"", MB_OK), IDOK);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: Невозможно\n: b\n");
}

TEST_F(DialogTest, EnterPressesTheDefaultButtonWithoutMovingTheFocus)
{
    Open();
    // Typing puts the focus into the edit, and clearing the log afterwards leaves only what the
    // Enter key causes.
    ASSERT_TRUE(driver_.Type(Item(IDC_NAME), u"x"));
    log_.Clear();
    ASSERT_TRUE(driver_.PressEnter(Item(IDC_NAME)));
    // There is no EN_KILLFOCUS line, which shows that the default button was pressed while the
    // focus stayed in the edit.
    EXPECT_EQ(log_.Lines(), (Lines{"dlg WM_COMMAND 1 BN_CLICKED"}));
    ASSERT_TRUE(driver_.PressEnter(Item(IDC_NOTES)));  // a multi-line edit that wants returns takes the key
    EXPECT_EQ(driver_.Text(Item(IDC_NOTES)), u"\r\n");
    log_.Clear();
    ASSERT_TRUE(driver_.PressEscape(Item(IDC_NAME)));
    // Escape arrives as the command of IDCANCEL, which is 2.
    EXPECT_EQ(log_.Lines(), (Lines{"dlg WM_COMMAND 2 BN_CLICKED"}));
}

}  // namespace
}  // namespace uitest
