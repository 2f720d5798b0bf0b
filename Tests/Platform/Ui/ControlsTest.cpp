// The controls' own behaviour: up-down ranges, IP-address fields, list-view
// selection and sorting, combo boxes and date-time pickers.
#include <climits>

#include "UiTestSupport.h"

namespace uitest {
namespace {

using Lines = std::vector<std::string>;

// Common controls are driven here inside one template dialog, and both the state they hold and the
// notifications they send to their parent are checked. Each test calls Open first, which passes
// the address of setup_ to the dialog procedure, shows the dialog and then empties log_, so the
// log holds only what the test itself causes. Programmatic changes are sent inside ui_.Run, while
// driver_ plays the user; results are read back through driver_ and log_. The tables of cases run
// on one open dialog, so a row starts from the state the previous row left.
class ControlsTest : public UiTest {
protected:
    void Open()
    {
        // setup_ has to be filled before CreateDialogParamW, because WM_INITDIALOG arrives during
        // that call and already carries its address.
        setup_.log = &log_;
        setup_.name = "dlg";
        ui_.Run([&] {
            // A window belongs to the thread that creates it, so the dialog is created inside Run
            // and not on the test thread.
            dialog_ = CreateDialogParamW(TestModule(), MAKEINTRESOURCEW(IDD_CONTROLS), nullptr, &LoggingDialogProcedure,
                                         reinterpret_cast<LPARAM>(&setup_));
            ShowWindow(dialog_, SW_SHOW);
        });
        ASSERT_NE(dialog_, nullptr);
        ASSERT_TRUE(driver_.Settle());
        // The lines from creation and the first focus are dropped here, after Settle. Tests that
        // expect an empty log, or a certain first line, depend on this order.
        log_.Clear();
    }
    HWND Item(int id) const { return GetDlgItem(dialog_, id); }

    MessageLog log_;
    LoggingDialog setup_;
    HWND dialog_ = nullptr;
};

// When setRange is false, lower and upper are ignored and the range 100 to 0 is used. steps is
// signed: a negative count presses the down arrow. position is the value expected afterwards.
struct SpinCase {
    const char* name;
    bool setRange;
    int lower;
    int upper;
    int start;
    int steps;
    int position;
};

TEST_F(ControlsTest, AnUpDownStaysWithinItsThirtyTwoBitRangeWhicheverWayItRuns)
{
    // The rows step past the limits on purpose: 1024 + 3 is held at 1024 and -4 - 3 = -7 is held
    // at -5. With the lower limit above the upper one, up subtracts, so 5 with two steps gives 3.
    // INT_MAX - 1 plus 5 does not fit in 32 bits and must still stop at INT_MAX.
    const SpinCase cases[] = {
        {"the default range, 100 down to 0", false, 0, 0, 50, 1, 49},
        {"the top of 1..1024 holds", true, 1, 1024, 1024, 3, 1024},
        {"the bottom of 1..1024 holds", true, 1, 1024, 1, -2, 1},
        {"86400 is reached and held", true, 0, 86400, 86399, 2, 86400},
        {"a negative range", true, -5, 5, -4, -3, -5},
        {"a reversed range: up lowers", true, 10, 0, 5, 2, 3},
        {"the whole 32-bit range", true, INT_MIN, INT_MAX, INT_MAX - 1, 5, INT_MAX},
        {"the whole 32-bit range downwards", true, INT_MIN, INT_MAX, INT_MIN + 1, -5, INT_MIN},
    };
    Open();
    const HWND spin = Item(IDC_SPIN);
    const HWND edit = Item(IDC_SPIN_EDIT);
    ASSERT_EQ(reinterpret_cast<HWND>(SendMessageW(spin, UDM_GETBUDDY, 0, 0)), edit);
    for (const SpinCase& c : cases) {
        SCOPED_TRACE(c.name);
        ui_.Run([&] {
            // A negative lower limit is widened with its sign into WPARAM, so the low 32 bits
            // still hold the number, such as -5.
            if (c.setRange)
                SendMessageW(spin, UDM_SETRANGE32, static_cast<WPARAM>(c.lower), c.upper);
            else
                SendMessageW(spin, UDM_SETRANGE32, 100, 0);
            // The position is set after the range because it is limited to the range in force:
            // 86399 sent while 1..1024 still applied would become 1024.
            SendMessageW(spin, UDM_SETPOS32, 0, c.start);
        });
        ASSERT_TRUE(driver_.Spin(spin, c.steps));
        EXPECT_EQ(driver_.UpDownPosition(spin), c.position);
        // The buddy shows the number, without separators (UDS_NOTHOUSANDS).
        EXPECT_EQ(driver_.Text(edit), platform::Widen(std::to_string(c.position)));
    }
}

// The number in the edit, not the one the up-down last stored, is where a step starts: 700 is
// typed, so one step gives 701.
TEST_F(ControlsTest, AnUpDownReadsItsBuddyFirstAndReportsATextOutOfRange)
{
    Open();
    const HWND spin = Item(IDC_SPIN);
    const HWND edit = Item(IDC_SPIN_EDIT);
    ui_.Run([&] { SendMessageW(spin, UDM_SETRANGE32, 1, 1024); });
    ASSERT_TRUE(driver_.Type(edit, u"700"));
    // Typing logs the edit's own notifications. Without this the front() check below would see one
    // of those instead of UDN_DELTAPOS.
    log_.Clear();
    ASSERT_TRUE(driver_.Spin(spin, 1));
    EXPECT_EQ(driver_.Text(edit), u"701");
    // The notification carries the position before the step, so the parent sees 700 and the delta,
    // not 701.
    EXPECT_EQ(log_.Lines().front(), "dlg UDN_DELTAPOS pos=700 delta=1");
    ui_.Run([&] {
        // 5000 lies outside 1..1024, so the read reports an error and returns the last good
        // position, 701.
        SetWindowTextW(edit, u"5000");
        BOOL error = FALSE;
        EXPECT_EQ(SendMessageW(spin, UDM_GETPOS32, 0, reinterpret_cast<LPARAM>(&error)), 701);
        EXPECT_TRUE(error);
    });
    // The parent may refuse a step.
    setup_.answer = [](HWND, UINT code) -> LRESULT { return code == UDN_DELTAPOS ? TRUE : 0; };
    // 10 is within the range, so an unchanged text after the step can only come from the parent's
    // refusal.
    ui_.Run([&] { SetWindowTextW(edit, u"10"); });
    ASSERT_TRUE(driver_.Spin(spin, 1));
    EXPECT_EQ(driver_.Text(edit), u"10");
}

TEST_F(ControlsTest, WithoutNoThousandsTheBuddyGetsSeparatorsThatGetDlgItemIntRefuses)
{
    Open();
    HWND spin = nullptr;
    ui_.Run([&] {
        // This second up-down is created without UDS_NOTHOUSANDS. For a child window the menu
        // argument carries the control id, here 3000.
        spin = CreateWindowExW(0, UPDOWN_CLASSW, nullptr, WS_CHILD | WS_VISIBLE | UDS_SETBUDDYINT, 0, 0, 10, 10,
                               dialog_, reinterpret_cast<HMENU>(3000), nullptr, nullptr);
        // A new up-down runs from 100 down to 0, as on Windows.
        int lower = 0, upper = 0;
        SendMessageW(spin, UDM_GETRANGE32, reinterpret_cast<WPARAM>(&lower), reinterpret_cast<LPARAM>(&upper));
        EXPECT_EQ(lower, 100);
        EXPECT_EQ(upper, 0);
        // The buddy is attached before the position is set, since UDS_SETBUDDYINT writes the
        // number into the buddy's text.
        SendMessageW(spin, UDM_SETBUDDY, reinterpret_cast<WPARAM>(Item(IDC_NAME)), 0);
        SendMessageW(spin, UDM_SETRANGE32, 1, 1024);
        SendMessageW(spin, UDM_SETPOS32, 0, 1023);
    });
    ASSERT_TRUE(driver_.Spin(spin, 1));
    EXPECT_EQ(driver_.Text(Item(IDC_NAME)), u"1,024");
    ui_.Run([&] {
        // Preset to TRUE so that FALSE must come from the call. The returned number is not
        // checked, because a failure gives 0, which is also a valid result.
        BOOL translated = TRUE;
        GetDlgItemInt(dialog_, IDC_NAME, &translated, FALSE);
        EXPECT_FALSE(translated);
    });
}

using Fields = std::array<std::optional<int>, 4>;

// In typed, an empty optional is a field left blank. filled is the count IPM_GETADDRESS returns,
// and value packs the first field into the highest byte: 192.168 with two blanks is 0xC0A80000.
struct AddressCase {
    const char* name;
    Fields typed;
    LRESULT filled;
    DWORD value;
    bool blank;
    std::u16string text;
};

TEST_F(ControlsTest, AnIpAddressCountsItsFilledFieldsAndReadsBlankOnesAsZero)
{
    const AddressCase cases[] = {
        {"all blank", Fields{}, 0, 0, true, u"..."},
        {"all filled", Fields{10, 0, 0, 1}, 4, 0x0A000001u, false, u"10.0.0.1"},
        {"the last two blank", Fields{192, 168, std::nullopt, std::nullopt}, 2, 0xC0A80000u, false, u"192.168.."},
        {"only the last field", Fields{std::nullopt, std::nullopt, std::nullopt, 0}, 1, 0, false, u"...0"},
        {"a field over 255 is held at 255", Fields{300, 1, 2, 3}, 4, 0xFF010203u, false, u"255.1.2.3"},
        {"filled fields cleared again", Fields{}, 0, 0, true, u"..."},
    };
    Open();
    const HWND address = Item(IDC_ADDRESS);
    for (const AddressCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(driver_.EnterIpAddress(address, c.typed));
        ui_.Run([&] {
            // A starting value that no row expects makes a call that writes nothing fail, even in
            // the rows whose result is 0.
            DWORD value = 0xDEADBEEF;
            EXPECT_EQ(SendMessageW(address, IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&value)), c.filled);
            EXPECT_EQ(value, c.value);
            EXPECT_EQ(SendMessageW(address, IPM_ISBLANK, 0, 0) != 0, c.blank);
        });
        EXPECT_EQ(driver_.Text(address), c.text);
    }
}

TEST_F(ControlsTest, AnIpFieldChangeTellsTheParentWhichMayChangeTheValue)
{
    // The handler may overwrite iValue in the notification, and the control then keeps the changed
    // number: 230 is above 223 and becomes 223. Fields count from 0.
    setup_.onNotify = [](HWND, NMHDR* header) {
        if (header->code != IPN_FIELDCHANGED) return;
        auto* change = reinterpret_cast<NMIPADDRESS*>(header);
        if (change->iField == 0 && change->iValue > 223) change->iValue = 223;
    };
    Open();
    const HWND address = Item(IDC_ADDRESS);
    ASSERT_TRUE(driver_.EnterIpAddress(address, Fields{230, 1, std::nullopt, std::nullopt}));
    // The extra parentheses are needed because the macro would otherwise split its arguments at
    // the commas inside the braces.
    EXPECT_EQ(driver_.IpFields(address), (Fields{223, 1, std::nullopt, std::nullopt}));
    // The log shows 230, the value as typed, although the field ends up holding 223.
    EXPECT_TRUE(log_.Contains("dlg IPN_FIELDCHANGED field=0 value=230"));
    EXPECT_TRUE(log_.Contains("dlg WM_COMMAND 1012 EN_CHANGE"));
    ui_.Run([&] {
        SendMessageW(address, IPM_SETADDRESS, 0, MAKEIPADDRESS(1, 2, 3, 4));
        DWORD value = 0;
        EXPECT_EQ(SendMessageW(address, IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&value)), 4);
        SendMessageW(address, IPM_CLEARADDRESS, 0, 0);
        EXPECT_TRUE(SendMessageW(address, IPM_ISBLANK, 0, 0));
    });
}

// data becomes the row's lParam, which is what the sort comparison receives instead of the text.
// The cast only satisfies the non-const field; inserting reads the text.
void AddRow(HWND list, int index, const char16_t* name, LPARAM data)
{
    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_PARAM;
    item.iItem = index;
    item.pszText = const_cast<LPWSTR>(name);
    item.lParam = data;
    ListView_InsertItem(list, &item);
}

// A negative result puts a first, so 3 comes before 1. Comparing instead of subtracting avoids
// cutting a 64-bit difference down to int.
int CompareDescending(LPARAM a, LPARAM b, LPARAM) { return a > b ? -1 : a < b ? 1 : 0; }

TEST_F(ControlsTest, AListViewSelectsAsAUserClicksAndSortsByTheCallersComparison)
{
    Open();
    const HWND list = Item(IDC_LIST);
    ui_.Run([&] {
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH;
        column.pszText = const_cast<LPWSTR>(u"Имя");
        column.cx = 100;
        ListView_InsertColumn(list, 0, &column);
        AddRow(list, 0, u"b", 2);
        AddRow(list, 1, u"a", 1);
        AddRow(list, 2, u"c", 3);
    });
    EXPECT_EQ(driver_.ListHeaders(list), (std::vector<std::u16string>{u"Имя"}));
    log_.Clear();
    ASSERT_TRUE(driver_.ClickListItem(list, 0));
    // The last argument adds the row to the selection, so row 0 stays selected.
    ASSERT_TRUE(driver_.ClickListItem(list, 2, true));
    EXPECT_EQ(driver_.ListSelection(list), (std::vector<int>{0, 2}));
    // The numbers are the old and new state bits: 1 is focused and 2 is selected, so 0->3 gains
    // both and 3->2 loses only the focus.
    EXPECT_TRUE(log_.Contains("dlg LVN_ITEMCHANGED item=0 0->3"));
    EXPECT_TRUE(log_.Contains("dlg LVN_ITEMCHANGED item=2 0->3"));
    EXPECT_TRUE(log_.Contains("dlg LVN_ITEMCHANGED item=0 3->2"));  // the focus moved on
    ASSERT_TRUE(driver_.ClickListItem(list, 1));
    EXPECT_EQ(driver_.ListSelection(list), (std::vector<int>{1}));
    // A single-selection list keeps one selected item, also when told by message.
    ui_.Run([&] {
        SetWindowLongW(list, GWL_STYLE, GetWindowLongW(list, GWL_STYLE) | LVS_SINGLESEL);
        LVITEMW state{};
        // stateMask limits the change to the selected bit; the 2 sent as wParam below is the row
        // index.
        state.stateMask = LVIS_SELECTED;
        state.state = LVIS_SELECTED;
        SendMessageW(list, LVM_SETITEMSTATE, 2, reinterpret_cast<LPARAM>(&state));
    });
    // The same adding click now replaces the selection instead of extending it, because the list
    // has become single-selection.
    ASSERT_TRUE(driver_.ClickListItem(list, 0, true));
    EXPECT_EQ(driver_.ListSelection(list), (std::vector<int>{0}));
    // The rows carry 2, 1 and 3 for b, a and c, so descending order is c, b, a, and the selected b
    // moves from index 0 to 1.
    ui_.Run([&] { ListView_SortItems(list, &CompareDescending, 0); });
    EXPECT_EQ(driver_.ListColumn(list), (std::vector<std::u16string>{u"c", u"b", u"a"}));
    EXPECT_EQ(driver_.ListSelection(list), (std::vector<int>{1}));  // the selection moved with its item
    log_.Clear();
    ui_.Run([&] { ListView_DeleteAllItems(list); });
    EXPECT_EQ(log_.Lines(), (Lines{"dlg LVN_DELETEALLITEMS", "dlg LVN_DELETEITEM", "dlg LVN_DELETEITEM",
                                   "dlg LVN_DELETEITEM"}));
}

TEST_F(ControlsTest, AComboChoiceNotifiesButSettingTheSelectionDoesNot)
{
    Open();
    const HWND combo = Item(IDC_KIND);
    ui_.Run([&] {
        for (const char16_t* text : {u"GIF image", u"BMP image", u"CAB package"})
            SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
        SendMessageW(combo, CB_SETCURSEL, 0, 0);
    });
    // Adding strings and setting the selection by message sends the parent nothing; only the
    // user's choice below does.
    EXPECT_TRUE(log_.Lines().empty());
    EXPECT_EQ(driver_.Text(combo), u"GIF image");
    ASSERT_TRUE(driver_.ChooseItemText(combo, u"CAB package"));
    // Indexes follow the order of insertion, not the alphabet: the first string added is shown for
    // index 0, and the last has index 2.
    EXPECT_EQ(driver_.ComboSelection(combo), 2);
    EXPECT_EQ(driver_.Text(combo), u"CAB package");
    EXPECT_TRUE(log_.Contains("dlg WM_COMMAND 1014 CBN_SELCHANGE"));
}

TEST_F(ControlsTest, ADateTimePickerShowsItsFormatAndMayHoldNoValue)
{
    Open();
    const HWND picker = Item(IDC_TIME);
    ui_.Run([&] {
        // The quoted colon is literal text between the two-digit hour and minute.
        SendMessageW(picker, DTM_SETFORMATW, 0, reinterpret_cast<LPARAM>(u"HH':'mm"));
        // The fields run year, month, day of week, day, hour, minute. The day of week is given as
        // 0, which does not match 17 May 2024.
        SYSTEMTIME time{2024, 5, 0, 17, 9, 5, 0, 0};
        SendMessageW(picker, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&time));
    });
    EXPECT_EQ(driver_.Text(picker), u"09:05");
    EXPECT_TRUE(log_.Lines().empty());
    ASSERT_TRUE(driver_.ChooseDateTime(picker, std::nullopt));
    EXPECT_FALSE(driver_.DateTime(picker).has_value());
    EXPECT_TRUE(log_.Contains("dlg DTN_DATETIMECHANGE"));
    SYSTEMTIME noon{2024, 5, 0, 17, 12, 30, 0, 0};
    ASSERT_TRUE(driver_.ChooseDateTime(picker, noon));
    // An assertion, because the lines below dereference the optional.
    ASSERT_TRUE(driver_.DateTime(picker).has_value());
    EXPECT_EQ(driver_.DateTime(picker)->wHour, 12);
    EXPECT_EQ(driver_.DateTime(picker)->wDayOfWeek, 5);  // worked out again: a Friday
    EXPECT_EQ(driver_.Text(picker), u"12:30");
}

}  // namespace
}  // namespace uitest
