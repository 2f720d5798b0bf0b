// Property sheets and wizards: pages made when first shown, the order of
// their notifications, apply in page order with refusal keeping the sheet
// open, cancel, and a wizard's Next, Back and Finish.
#include <atomic>
#include <map>

#include "UiTestSupport.h"

namespace uitest {
namespace {

using Lines = std::vector<std::string>;

// The sheet's notifications and the pages' life, without the focus moving
// between the pages' controls.
Lines SheetLines(const MessageLog& log)
{
    Lines lines;
    for (const std::string& line : log.Lines())
        if (line.find("WM_COMMAND") == std::string::npos) lines.push_back(line);
    return lines;
}

// Logs a page's life under the name in its LoggingDialog, so page->lParam must point to one. The
// message number indexes names directly: ADDREF is 0, RELEASE is 1 and CREATE is 2.
UINT PageCallback(HWND, UINT message, PROPSHEETPAGEW* page)
{
    auto* setup = reinterpret_cast<LoggingDialog*>(page->lParam);
    const char* names[] = {"PSPCB_ADDREF", "PSPCB_RELEASE", "PSPCB_CREATE"};
    setup->log->Add(setup->name + " " + names[message]);
    // For PSPCB_CREATE a result of 0 would forbid the page, so the callback always returns 1.
    return 1;
}

// Runs a sheet of three logged pages while the test thread operates it. SetUp ties each page to
// its row in answers_, and Open makes the pages and posts the modal call, whose end shows in
// returned_ and result_. Tests put onNotify handlers in place before Open, but may change answers_
// between button presses. A test that leaves the sheet open at its end presses Cancel, so that the
// posted call returns.
class SheetTest : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        const int templates[] = {IDD_PAGE_FIRST, IDD_PAGE_SECOND, IDD_PAGE_THIRD};
        for (int i = 0; i < 3; ++i) {
            pages_[i].log = &log_;
            pages_[i].name = "p" + std::to_string(i);
            // The map is searched at each notification, so a changed entry takes effect while the
            // sheet is open. A code without an entry answers 0, which accepts.
            pages_[i].answer = [this, i](HWND, UINT code) -> LRESULT {
                const auto it = answers_[i].find(code);
                return it == answers_[i].end() ? 0 : it->second;
            };
            templates_[i] = templates[i];
        }
    }

    // Opens the sheet (or wizard) modally on the UI thread and waits for it.
    void Open(bool wizard)
    {
        ui_.Run([&] {
            for (int i = 0; i < 3; ++i) {
                PROPSHEETPAGEW page{};
                page.dwSize = sizeof page;
                // The callback flag is needed for PageCallback to be called at all, and the header
                // flags make the wizard use the title and subtitle set below.
                page.dwFlags = PSP_USECALLBACK | (wizard ? PSP_USEHEADERTITLE | PSP_USEHEADERSUBTITLE : 0);
                page.hInstance = TestModule();
                page.pszTemplate = MAKEINTRESOURCEW(templates_[i]);
                page.pfnDlgProc = &LoggingDialogProcedure;
                page.lParam = reinterpret_cast<LPARAM>(&pages_[i]);
                page.pfnCallback = &PageCallback;
                // The page structure holds only a pointer to the title, so the string is kept in a
                // member and not in this lambda.
                titles_[i] = u"Header " + platform::Widen(std::to_string(i));
                page.pszHeaderTitle = titles_[i].c_str();
                page.pszHeaderSubTitle = u"Subtitle";
                handles_[i] = CreatePropertySheetPageW(&page);
            }
        });
        // Posted and not run, because PropertySheetW returns only when the sheet closes and
        // waiting for it here would block the test. wizard is captured by value, since Open
        // returns while this is still running.
        ui_.Post([this, wizard] {
            PROPSHEETHEADERW header{};
            header.dwSize = sizeof header;
            header.dwFlags = wizard ? PSH_WIZARD97 : PSH_DEFAULT;
            header.hInstance = TestModule();
            header.pszCaption = u"Sheet";
            header.nPages = 3;
            header.phpage = handles_;
            // The result is stored before the flag, so a test that sees returned_ true also reads
            // the final result.
            result_ = PropertySheetW(&header);
            returned_ = true;
        });
        sheet_ = driver_.WaitForDialog(u"Sheet");
        ASSERT_NE(sheet_, nullptr);
        ASSERT_TRUE(driver_.Settle());
    }

    // Gives null for a page that has not been made yet.
    HWND Page(int index) const { return driver_.SheetPageWindow(sheet_, index); }

    MessageLog log_;
    LoggingDialog pages_[3];
    // Notification code to answer, one map for each page.
    std::map<UINT, LRESULT> answers_[3];
    int templates_[3] = {};
    std::u16string titles_[3];
    HPROPSHEETPAGE handles_[3] = {};
    HWND sheet_ = nullptr;
    // PropertySheetW returns -1 for an error and otherwise 0 or more, so -2 means that it has not
    // returned yet.
    std::atomic<INT_PTR> result_{-2};
    std::atomic<bool> returned_{false};
};

TEST_F(SheetTest, PagesAreMadeWhenShownAndOkAppliesEachMadePageInOrder)
{
    Open(false);
    // All three pages are referenced when their handles are made, but only the first gets a
    // window.
    EXPECT_EQ(SheetLines(log_), (Lines{"p0 PSPCB_ADDREF", "p1 PSPCB_ADDREF", "p2 PSPCB_ADDREF", "p0 PSPCB_CREATE",
                                   "p0 WM_INITDIALOG controls=1", "p0 PSN_SETACTIVE"}));
    EXPECT_EQ(driver_.SheetPages(sheet_), (std::vector<std::u16string>{u"First", u"Second", u"Третья"}));
    EXPECT_EQ(driver_.SheetCurrentPage(sheet_), 0);
    log_.Clear();
    ASSERT_TRUE(driver_.ChoosePage(sheet_, 2));
    // The old page is asked to let go before the new one is made.
    EXPECT_EQ(SheetLines(log_), (Lines{"p0 PSN_KILLACTIVE", "p2 PSPCB_CREATE", "p2 WM_INITDIALOG controls=1",
                                   "p2 PSN_SETACTIVE"}));
    EXPECT_EQ(driver_.SheetCurrentPage(sheet_), 2);
    EXPECT_FALSE(driver_.Visible(Page(0)));
    EXPECT_EQ(Page(1), nullptr);

    // A change enables Apply.
    const HWND apply = GetDlgItem(sheet_, ID_APPLY_NOW);
    EXPECT_FALSE(driver_.Enabled(apply));
    ui_.Run([&] { PropSheet_Changed(sheet_, Page(2)); });
    EXPECT_TRUE(driver_.Enabled(apply));

    log_.Clear();
    ASSERT_TRUE(driver_.PressSheetButton(sheet_, PSBTN_OK));
    // Page 1 was never shown, so it gets neither PSN_APPLY nor WM_DESTROY, yet it is released like
    // the others. The windows are destroyed before the first release.
    EXPECT_EQ(SheetLines(log_), (Lines{"p2 PSN_KILLACTIVE", "p0 PSN_APPLY ok", "p2 PSN_APPLY ok", "p0 WM_DESTROY",
                                   "p2 WM_DESTROY", "p0 PSPCB_RELEASE", "p1 PSPCB_RELEASE", "p2 PSPCB_RELEASE"}));
    EXPECT_TRUE(returned_.load());
    EXPECT_EQ(result_.load(), 1);
    EXPECT_FALSE(IsWindow(sheet_));
}

// page gives answer to the notification code while page 2 is the current one. notifications is the
// whole log after OK, and currentAfter is the page shown then.
struct Refusal {
    const char* name;
    int page;
    UINT code;
    LRESULT answer;
    Lines notifications;
    int currentAfter;
};

TEST_F(SheetTest, ARefusedApplyKeepsTheSheetOpen)
{
    // The three rows stop at different points. Refusing PSN_KILLACTIVE ends it before any page
    // applies; PSNRET_INVALID_NOCHANGEPAGE leaves page 2 in front; PSNRET_INVALID from page 0
    // brings that page forward, and page 2 is no longer asked to apply.
    const Refusal cases[] = {
        {"the current page refuses to be left", 2, PSN_KILLACTIVE, TRUE, {"p2 PSN_KILLACTIVE"}, 2},
        {"a page keeps the sheet on the current page",
         2,
         PSN_APPLY,
         PSNRET_INVALID_NOCHANGEPAGE,
         {"p2 PSN_KILLACTIVE", "p0 PSN_APPLY ok", "p2 PSN_APPLY ok"},
         2},
        {"a page asks to be shown", 0, PSN_APPLY, PSNRET_INVALID, {"p2 PSN_KILLACTIVE", "p0 PSN_APPLY ok", "p0 PSN_SETACTIVE"}, 0},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        // One fixture serves all rows, so the answers left by the row before are removed before
        // the next sheet opens.
        for (auto& answers : answers_) answers.clear();
        log_.Clear();
        Open(false);
        ASSERT_TRUE(driver_.ChoosePage(sheet_, 2));
        // Set only after page 2 has been reached, so that the refusal meets the OK button and not
        // the change of page.
        answers_[c.page][c.code] = c.answer;
        log_.Clear();
        ASSERT_TRUE(driver_.PressSheetButton(sheet_, PSBTN_OK));
        EXPECT_EQ(SheetLines(log_), c.notifications);
        EXPECT_TRUE(IsWindow(sheet_));
        EXPECT_FALSE(returned_.load());
        EXPECT_EQ(driver_.SheetCurrentPage(sheet_), c.currentAfter);
        // Cancel asks the current page, resets every made page and closes.
        answers_[c.page].clear();
        log_.Clear();
        ASSERT_TRUE(driver_.PressSheetButton(sheet_, PSBTN_CANCEL));
        const Lines lines = SheetLines(log_);
        // An assertion, because the next lines index the first three entries.
        ASSERT_GE(lines.size(), 3u);
        // The question goes to the page that is current after the refusal: p2 in the first two
        // rows and p0 in the last.
        EXPECT_EQ(lines[0], "p" + std::to_string(c.currentAfter) + " PSN_QUERYCANCEL");
        EXPECT_EQ(lines[1], "p0 PSN_RESET");
        EXPECT_EQ(lines[2], "p2 PSN_RESET");
        EXPECT_TRUE(returned_.load());
        // 0 is the result of a cancelled sheet; OK and Finish give 1 in the other tests.
        EXPECT_EQ(result_.load(), 0);
        // Reset so that the next row's check that the sheet is still open does not see this row's
        // return.
        returned_ = false;
    }
}

TEST_F(SheetTest, ApplyLeavesTheSheetOpenAndDisablesItselfAgain)
{
    Open(false);
    ui_.Run([&] { PropSheet_Changed(sheet_, Page(0)); });
    log_.Clear();
    ASSERT_TRUE(driver_.PressSheetButton(sheet_, PSBTN_APPLYNOW));
    // Only page 0 has been made, so only it applies. The line ends in "apply" instead of "ok",
    // which lets a page tell Apply from OK, and no destroy or release follows.
    EXPECT_EQ(SheetLines(log_), (Lines{"p0 PSN_KILLACTIVE", "p0 PSN_APPLY apply"}));
    EXPECT_TRUE(IsWindow(sheet_));
    EXPECT_FALSE(driver_.Enabled(GetDlgItem(sheet_, ID_APPLY_NOW)));
    // Closing the sheet ends the posted modal call before the test is torn down.
    ASSERT_TRUE(driver_.PressSheetButton(sheet_, PSBTN_CANCEL));
}

TEST_F(SheetTest, AWizardMovesWithNextAndBackAndEndsWithFinish)
{
    // The first page enables only Next; the last one Back and Finish.
    pages_[0].onNotify = [](HWND page, NMHDR* header) {
        // The page's parent is the sheet, which owns the buttons. The handler is installed before
        // Open because page 0 becomes active while the sheet is opening.
        if (header->code == PSN_SETACTIVE) PropSheet_SetWizButtons(GetParent(page), PSWIZB_NEXT);
    };
    pages_[2].onNotify = [](HWND page, NMHDR* header) {
        if (header->code == PSN_SETACTIVE) PropSheet_SetWizButtons(GetParent(page), PSWIZB_BACK | PSWIZB_FINISH);
    };
    answers_[1][PSN_SETACTIVE] = -1;  // the second page is skipped
    Open(true);
    EXPECT_FALSE(driver_.Enabled(GetDlgItem(sheet_, ID_WIZBACK)));
    EXPECT_TRUE(driver_.Enabled(GetDlgItem(sheet_, ID_WIZNEXT)));
    EXPECT_EQ(driver_.WizardHeaderTitle(sheet_), u"Header 0");

    answers_[0][PSN_WIZNEXT] = -1;  // first the page keeps the wizard where it is
    log_.Clear();
    ASSERT_TRUE(driver_.PressSheetButton(sheet_, PSBTN_NEXT));
    EXPECT_EQ(SheetLines(log_), (Lines{"p0 PSN_WIZNEXT"}));
    // With the answer gone, PSN_WIZNEXT gets 0 again, and the next press moves on.
    answers_[0].clear();
    log_.Clear();
    ASSERT_TRUE(driver_.PressSheetButton(sheet_, PSBTN_NEXT));
    // Skipping does not avoid making the page: p1 is created and asked by PSN_SETACTIVE, and only
    // its answer of -1 sends the wizard on to p2.
    EXPECT_EQ(SheetLines(log_), (Lines{"p0 PSN_WIZNEXT", "p0 PSN_KILLACTIVE", "p1 PSPCB_CREATE", "p1 WM_INITDIALOG controls=1",
                                   "p1 PSN_SETACTIVE", "p2 PSPCB_CREATE", "p2 WM_INITDIALOG controls=1",
                                   "p2 PSN_SETACTIVE"}));
    EXPECT_EQ(driver_.SheetCurrentPage(sheet_), 2);
    EXPECT_EQ(driver_.WizardHeaderTitle(sheet_), u"Header 2");
    // On the last page Finish is offered and Next is hidden, not merely disabled.
    EXPECT_FALSE(driver_.Visible(GetDlgItem(sheet_, ID_WIZNEXT)));
    EXPECT_TRUE(driver_.Enabled(GetDlgItem(sheet_, ID_WIZFINISH)));

    answers_[2][PSN_WIZFINISH] = TRUE;  // the page keeps the wizard open
    log_.Clear();
    ASSERT_TRUE(driver_.PressSheetButton(sheet_, PSBTN_FINISH));
    EXPECT_EQ(SheetLines(log_), (Lines{"p2 PSN_WIZFINISH"}));
    EXPECT_FALSE(returned_.load());
    answers_[2].clear();
    log_.Clear();
    ASSERT_TRUE(driver_.PressSheetButton(sheet_, PSBTN_FINISH));
    const Lines lines = SheetLines(log_);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "p2 PSN_WIZFINISH");
    // A wizard ends with PSN_WIZFINISH alone, so a page that saves its settings only in PSN_APPLY
    // would save nothing here.
    for (const std::string& line : lines) EXPECT_EQ(line.find("PSN_APPLY"), std::string::npos) << line;
    EXPECT_TRUE(returned_.load());
    EXPECT_EQ(result_.load(), 1);
}

TEST_F(SheetTest, AMessageBoxDuringApplyDisablesTheSheetUntilAnswered)
{
    std::atomic<int> answer{0};
    pages_[0].onNotify = [&](HWND page, NMHDR* header) {
        // This runs on the UI thread in the middle of applying, so the sheet waits inside the
        // notification until the box is answered.
        if (header->code == PSN_APPLY) answer = MessageBoxW(page, u"Невозможно применить настройки", u"", MB_ICONWARNING);
    };
    // Once the box is closed, this answer keeps the sheet open on the same page.
    answers_[0][PSN_APPLY] = PSNRET_INVALID_NOCHANGEPAGE;
    Open(false);
    ASSERT_TRUE(driver_.PressSheetButton(sheet_, PSBTN_OK));
    const HWND box = driver_.WaitForMessageBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(driver_.MessageBoxText(box), u"Невозможно применить настройки");
    // The box was given the page as its owner, yet the sheet's own OK button counts as disabled
    // too.
    EXPECT_FALSE(driver_.Enabled(GetDlgItem(sheet_, IDOK)));
    ASSERT_TRUE(driver_.AnswerMessageBox(box, IDOK));
    EXPECT_EQ(answer.load(), IDOK);
    EXPECT_TRUE(IsWindow(sheet_));
    EXPECT_TRUE(driver_.Enabled(GetDlgItem(sheet_, IDOK)));
    // The refusal concerns only PSN_APPLY, so Cancel still closes the sheet.
    ASSERT_TRUE(driver_.PressSheetButton(sheet_, PSBTN_CANCEL));
}

TEST_F(SheetTest, APageNeverGivenToASheetIsReleasedByItsDestruction)
{
    ui_.Run([&] {
        PROPSHEETPAGEW page{};
        page.dwSize = sizeof page;
        page.dwFlags = PSP_USECALLBACK;
        page.hInstance = TestModule();
        page.pszTemplate = MAKEINTRESOURCEW(IDD_PAGE_FIRST);
        page.pfnDlgProc = &LoggingDialogProcedure;
        page.lParam = reinterpret_cast<LPARAM>(&pages_[0]);
        page.pfnCallback = &PageCallback;
        // No sheet is involved: creating the handle brings the ADDREF line and destroying it the
        // RELEASE line.
        const HPROPSHEETPAGE handle = CreatePropertySheetPageW(&page);
        EXPECT_TRUE(DestroyPropertySheetPage(handle));
        // A second destruction is refused, and the log below shows that it does not release the
        // page again.
        EXPECT_FALSE(DestroyPropertySheetPage(handle));
    });
    EXPECT_EQ(SheetLines(log_), (Lines{"p0 PSPCB_ADDREF", "p0 PSPCB_RELEASE"}));
}

}  // namespace
}  // namespace uitest
