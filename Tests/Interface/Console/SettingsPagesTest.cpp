// The general, FTP, HTTP and anti-virus pages of the product's sheet, driven
// as a person would, against the real service: numbers clamped on the
// console's clock and when they lose the focus, and again before they are
// stored; defaults shown but stored only by apply; the scan options and the
// scanner re-reading them; the updater's folders in the databases folder; a
// subset refused after others were committed; the pages with the service gone.
#include <gtest/gtest.h>

#include <chrono>

#include "ChildProcess.h"
#include "ConsoleResources.h"
#include "Fakes/FakeClassFactory.h"
#include "Fakes/FakeObject.h"
#include "Interfaces/Scanner.h"
#include "PagesSystem.h"
#include "Platform/Base/Strings.h"
#include "Platform/Ui/Desktop.h"
#include "Platform/Ui/PropertySheets.h"
#include "StepLines.h"
#include "TestDatabases.h"

namespace consoletest {
namespace {

using namespace std::chrono_literals;
using platform::ui::Driver;

using SettingsPages = PagesSystem;

// One number typed into one edit, and the text the edit must show once the clamp has run. Both are
// strings because the test compares what is on the screen; what gets stored is checked by the
// tests further down.
struct ClampCase {
    const char* what;
    std::u16string page;
    int edit;
    std::u16string typed;
    std::u16string clamped;
};

// The rows pin both ends of the ranges. The FTP threshold runs from 1 to 1024, so 0 becomes 1,
// 5000 becomes 1024 and 64 stays. The trickle delay may be 0, unlike the threshold or the thread
// count. The eleven-digit 99999999999 does not fit in 32 bits (at most 4294967295), and must still
// end at 100 rather than at some wrapped value.
const ClampCase kClampCases[] = {
    {"threshold 0", u"FTP", IDC_FTP_THRESHOLD, u"0", u"1"},
    {"threshold 5000", u"FTP", IDC_FTP_THRESHOLD, u"5000", u"1024"},
    {"threshold in range", u"FTP", IDC_FTP_THRESHOLD, u"64", u"64"},
    {"trickle delay 0", u"HTTP", IDC_TRICKLE_DELAY, u"0", u"0"},
    {"trickle delay 90000", u"HTTP", IDC_TRICKLE_DELAY, u"90000", u"86400"},
    {"keep-alive 86401", u"HTTP", IDC_KEEP_ALIVE, u"86401", u"86400"},
    {"percent 150", u"HTTP", IDC_HOLD_BACK, u"150", u"100"},
    {"eleven digits", u"HTTP", IDC_HOLD_BACK, u"99999999999", u"100"},
    {"queue size 5", u"Антивирус", IDC_QUEUE_SIZE, u"5", u"10"},
    {"queue size 20000", u"Антивирус", IDC_QUEUE_SIZE, u"20000", u"16383"},
    {"threads 0", u"Антивирус", IDC_THREADS, u"0", u"1"},
    {"threads 40", u"Антивирус", IDC_THREADS, u"40", u"32"},
};

// A number typed into a page stands for a second on the console's clock,
// then its clamp takes it into its range; leaving the edit clamps at once.
TEST_F(SettingsPages, NumbersAreClampedASecondAfterTheChangeAndWhenTheEditLosesTheFocus)
{
    // The console's clock is the test's from the start: a clamp timer set on
    // the real clock would come due on its own on a slow machine.
    platform::ui::UseManualClock();
    // The filters are set before the product is opened, so that the sheet has the FTP page the
    // first rows need.
    WithFtpPage();
    auto console = OpenProduct();
    ASSERT_TRUE(console);
    Driver& ui = console->Ui();
    const HWND sheet = OpenSheet(*console);
    ASSERT_TRUE(sheet);
    // All rows share one sheet, and Cancel at the end throws away whatever they typed.
    for (const ClampCase& c : kClampCases) {
        SCOPED_TRACE(c.what);
        const HWND page = ShowPage(ui, sheet, c.page);
        ASSERT_TRUE(page);
        const HWND edit = ui.Find(page, c.edit);
        ASSERT_TRUE(ui.Type(edit, c.typed));
        // The two steps bracket the delay: at 999 ms the typed text must still stand, and the one
        // further millisecond completes 1000 ms and brings the clamp. For 5000 the edit reads 5000
        // after the first step and 1024 after the second.
        ASSERT_TRUE(ui.AdvanceClock(999ms));
        EXPECT_EQ(ui.Text(edit), c.typed) << "clamped before its second";
        ASSERT_TRUE(ui.AdvanceClock(1ms));
        EXPECT_EQ(ui.Text(edit), c.clamped);

        // The number is typed again because the timer has already replaced it; without this the
        // loss of focus would find nothing out of range to clamp. The clock does not move from
        // here on, so the timer cannot be what changes the text.
        ASSERT_TRUE(ui.Type(edit, c.typed));
        // The defaults button merely takes the focus here. It is not clicked, so the page's values
        // are not replaced by defaults.
        ASSERT_TRUE(ui.Focus(ui.Find(page, IDC_DEFAULTS)));
        EXPECT_EQ(ui.Text(edit), c.clamped) << "when it lost the focus";
    }
    ASSERT_TRUE(ui.PressSheetButton(sheet, PSBTN_CANCEL));
    EXPECT_TRUE(ui.WaitUntilGone(sheet));
}

// A number typed and stored at once with Enter (the focus stays in the
// edit, so it never lost it, and its clamp's second has not passed): what
// is stored is in range all the same.
TEST_F(SettingsPages, ANumberTypedAndStoredWithEnterAtOnceIsClampedFirst)
{
    // Here the expected value is a number read back from the service, not the text of the edit.
    struct Case {
        const char* what;
        std::u16string page;
        int edit;
        std::u16string typed;
        ULONG stored;
    };
    // Each row needs a clamp to pass: the period, for one, runs from 1 to 365 days, so 400 is
    // stored as 365 and 0 as 1. The two period rows come last and use the same edit, which leads
    // to the default branch of the switch below.
    const Case cases[] = {
        {"threshold", u"FTP", IDC_FTP_THRESHOLD, u"5000", 1024},
        {"trickle delay", u"HTTP", IDC_TRICKLE_DELAY, u"90000", 86400},
        {"percent", u"HTTP", IDC_HOLD_BACK, u"150", 100},
        {"queue size", u"Антивирус", IDC_QUEUE_SIZE, u"5", 10},
        {"threads", u"Антивирус", IDC_THREADS, u"40", 32},
        {"period above", u"Обновление", IDC_PERIOD, u"400", 365},
        {"period 0", u"Обновление", IDC_PERIOD, u"0", 1},
    };
    // The clamps' timers never come due here: only the apply's clamp can
    // keep what is stored in range.
    platform::ui::UseManualClock();
    WithFtpPage();
    auto console = OpenProduct();
    ASSERT_TRUE(console);
    Driver& ui = console->Ui();
    // Enter closes the sheet, so each row opens a new one in the same console, and finds there
    // what the rows before it have stored.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const HWND sheet = OpenSheet(*console);
        ASSERT_TRUE(sheet);
        const HWND page = ShowPage(ui, sheet, c.page);
        ASSERT_TRUE(page);
        // A click toggles the box, so it is made only when the schedule is off. The second period
        // row may find it already on from the first, and clicking then would turn it off.
        if (c.edit == IDC_PERIOD && ui.Checked(ui.Find(page, IDC_SCHEDULE)) != BST_CHECKED)
            ASSERT_TRUE(ui.Click(ui.Find(page, IDC_SCHEDULE)));
        const HWND edit = ui.Find(page, c.edit);
        ASSERT_TRUE(ui.Type(edit, c.typed));
        ASSERT_TRUE(ui.PressEnter(edit));
        // The sheet closing shows that the apply has ended, so the values can be read after this.
        ASSERT_TRUE(ui.WaitUntilGone(sheet));

        ULONG stored = 0;
        LONG number = 0;
        // The value is read from the subset that owns the edit, through the test's own connection.
        // The getters that take a signed LONG go through number and a cast; those of the scanner
        // fill stored directly.
        switch (c.edit) {
        case IDC_FTP_THRESHOLD:
            Subset<IRulvaneProperty>(PSS_Rulvane)->getFTPTreshold(&number);
            stored = static_cast<ULONG>(number);
            break;
        case IDC_TRICKLE_DELAY:
            Subset<IRulvanePropertyEx>(PSS_RulvaneEx)->getTrickleDelay(&number);
            stored = static_cast<ULONG>(number);
            break;
        case IDC_HOLD_BACK:
            Subset<IRulvanePropertyEx>(PSS_RulvaneEx)->getHoldBackPercent(&number);
            stored = static_cast<ULONG>(number);
            break;
        case IDC_QUEUE_SIZE: Subset<IScanMgrCfg>(PSS_ScannerMgr)->getQueueSize(&stored); break;
        case IDC_THREADS: Subset<IScanMgrCfg>(PSS_ScannerMgr)->getThreadCount(&stored); break;
        default: {
            LONG count = 0;
            ScheduleItemT* items = nullptr;
            // The call hands over an array that the test must release with CoTaskMemFree. At least
            // one item is required before the last one is read, as count - 1 would otherwise be an
            // index before the array.
            ASSERT_EQ(Subset<IScheduleCfg>(PSS_Schedule)->getSchedule(&count, &items), S_OK);
            ASSERT_GE(count, 1);
            stored = items[count - 1].periodDays;
            CoTaskMemFree(items);
        }
        }
        EXPECT_EQ(stored, c.stored);
    }
}

// Every page's values stored by one OK, in range; a template is stored up
// to 1023 characters, line breaks as typed.
TEST_F(SettingsPages, OneOkStoresWhatEveryPageHoldsInRangeWithTheTemplatesCut)
{
    WithFtpPage();
    auto console = OpenProduct();
    ASSERT_TRUE(console);
    Driver& ui = console->Ui();
    const HWND sheet = OpenSheet(*console);
    ASSERT_TRUE(sheet);
    struct Typed {
        std::u16string page;
        int edit;
        std::u16string text;
    };
    // The length of 2000 is well past the limit, so the cut at 1023 characters must show.
    const std::u16string longTemplate(2000, u'e');
    // Most of the numbers lie outside their ranges; the keep-alive of 0 is valid and must come
    // through unchanged. The second template holds a lone carriage return as its line break, which
    // is expected back as the pair \r\n.
    const Typed typed[] = {
        {u"FTP", IDC_FTP_THRESHOLD, u"5000"},       {u"HTTP", IDC_TRICKLE_DELAY, u"90000"},
        {u"HTTP", IDC_KEEP_ALIVE, u"0"},            {u"HTTP", IDC_HOLD_BACK, u"150"},
        {u"HTTP", IDC_ERROR_PAGE, longTemplate},    {u"HTTP", IDC_INFECTED_PAGE, u"%URL% %VIRUSNAME%\rblocked"},
        {u"Антивирус", IDC_QUEUE_SIZE, u"5"},       {u"Антивирус", IDC_THREADS, u"40"},
        {u"Обновление", IDC_PERIOD, u"400"},
    };
    // No page is applied on its own: the values wait in their edits while the other pages are
    // shown, and are all stored by the OK after the loop.
    for (const Typed& t : typed) {
        const HWND page = ShowPage(ui, sheet, t.page);
        ASSERT_TRUE(page);
        // The period is there to edit once the schedule is on.
        if (t.edit == IDC_PERIOD && ui.Checked(ui.Find(page, IDC_SCHEDULE)) != BST_CHECKED)
            ASSERT_TRUE(ui.Click(ui.Find(page, IDC_SCHEDULE)));
        const platform::ui::DriverResult done = ui.Type(ui.Find(page, t.edit), t.text);
        ASSERT_TRUE(done) << done.error;
    }
    ASSERT_TRUE(PressOk(ui, sheet));

    LONG threshold = 0;
    EXPECT_EQ(Subset<IRulvaneProperty>(PSS_Rulvane)->getFTPTreshold(&threshold), S_OK);
    EXPECT_EQ(threshold, 1024);
    const auto http = Subset<IRulvanePropertyEx>(PSS_RulvaneEx);
    // The keep-alive starts at -1 because the value expected is 0: starting at 0, a getter that
    // wrote nothing would pass unnoticed.
    LONG trickle = 0, keepAlive = -1, holdBack = 0;
    http->getTrickleDelay(&trickle);
    http->getKeepAliveInterval(&keepAlive);
    http->getHoldBackPercent(&holdBack);
    EXPECT_EQ(trickle, 86400);
    EXPECT_EQ(keepAlive, 0);
    EXPECT_EQ(holdBack, 100);
    CComBSTR errorPage, infectedPage;
    http->getErrorPage(&errorPage);
    http->getInfectedPage(&infectedPage);
    // The expected text is the first 1023 of the 2000 characters, so one character more or less
    // fails.
    EXPECT_EQ(Text(errorPage), longTemplate.substr(0, 1023));
    EXPECT_EQ(Text(infectedPage), u"%URL% %VIRUSNAME%\r\nblocked");
    const auto scanner = Subset<IScanMgrCfg>(PSS_ScannerMgr);
    ULONG queueSize = 0, threads = 0;
    scanner->getQueueSize(&queueSize);
    scanner->getThreadCount(&threads);
    EXPECT_EQ(queueSize, 10u);
    EXPECT_EQ(threads, 32u);
    LONG count = 0;
    ScheduleItemT* items = nullptr;
    ASSERT_EQ(Subset<IScheduleCfg>(PSS_Schedule)->getSchedule(&count, &items), S_OK);
    ASSERT_GE(count, 1);
    // The period comes in days: the typed 400 is held to 365.
    EXPECT_EQ(items[0].periodDays, 365u);
    CoTaskMemFree(items);
}

// The defaults buttons show the defaults of each page's subsets and mark
// the sheet changed; Cancel leaves what was stored.
TEST_F(SettingsPages, DefaultsFollowedByCancelStoreNothing)
{
    {
        // Distinct values are stored first, through write requests that are each committed, so
        // that the checks after Cancel can tell them from the defaults.
        auto ftp = Subset<IRulvaneProperty>(PSS_Rulvane, requestWrite);
        ftp->setFTPTreshold(77);
        Commit(ftp);
        auto http = Subset<IRulvanePropertyEx>(PSS_RulvaneEx, requestWrite);
        http->setTrickleDelay(123);
        http->setErrorPage(CComBSTR(u"own error page"));
        Commit(http);
        auto scanner = Subset<IScanMgrCfg>(PSS_ScannerMgr, requestWrite);
        scanner->setQueueSize(2000);
        // In 0x71 the bits 0x02 and 0x04 are clear, so the archives box must come up unchecked on
        // the anti-virus page further down.
        scanner->setScanOptions(0x71);
        Commit(scanner);
        auto updater = Subset<IUpdaterCfg>(PSS_Updater, requestWrite);
        updater->setSource(sourceFolder);
        updater->setUpdateFolder(CComBSTR(u"c:\\own\\updates"));
        Commit(updater);
    }
    LONG defaultThreshold = 0, defaultTrickle = 0;
    // The flag joined to the subset's number asks for the defaults instead of the stored values,
    // and leaves the stored ones as they are.
    Subset<IRulvaneProperty>(PSS_Rulvane | PSS_DefaultsFlag)->getFTPTreshold(&defaultThreshold);
    Subset<IRulvanePropertyEx>(PSS_RulvaneEx | PSS_DefaultsFlag)->getTrickleDelay(&defaultTrickle);
    ULONG defaultQueue = 0, defaultOptions = 0;
    const auto scannerDefaults = Subset<IScanMgrCfg>(PSS_ScannerMgr | PSS_DefaultsFlag);
    scannerDefaults->getQueueSize(&defaultQueue);
    scannerDefaults->getScanOptions(&defaultOptions);
    // Were a default equal to the stored value, showing the defaults would change nothing and the
    // checks below would prove nothing. These lines stop the test in that case.
    ASSERT_NE(defaultThreshold, 77);
    ASSERT_NE(defaultTrickle, 123);
    ASSERT_NE(defaultQueue, 2000u);

    WithFtpPage();
    auto console = OpenProduct();
    ASSERT_TRUE(console);
    Driver& ui = console->Ui();
    const HWND sheet = OpenSheet(*console);
    ASSERT_TRUE(sheet);
    // Filling a page is no change of the person's: Apply stays off until
    // the first defaults.
    const HWND apply = ui.Find(sheet, ID_APPLY_NOW);
    // Showing a page fills its edits, which can look like typing to the page. Each of the five is
    // visited, and Apply must be off after each, before any button is clicked.
    for (const char16_t* title : {u"Общие", u"FTP", u"HTTP", u"Антивирус", u"Обновление"}) {
        SCOPED_TRACE(platform::Narrow(title));
        ASSERT_TRUE(ShowPage(ui, sheet, title));
        EXPECT_FALSE(ui.Enabled(apply));
    }
    HWND page = ShowPage(ui, sheet, u"FTP");
    // The stored 77 is checked before the click, so that the change to the default afterwards is
    // known to come from the button.
    EXPECT_EQ(ui.Text(ui.Find(page, IDC_FTP_THRESHOLD)), u"77");
    ASSERT_TRUE(ui.Click(ui.Find(page, IDC_DEFAULTS)));
    EXPECT_TRUE(ui.Enabled(apply));
    EXPECT_EQ(ui.Text(ui.Find(page, IDC_FTP_THRESHOLD)), platform::Widen(std::to_string(defaultThreshold)));
    page = ShowPage(ui, sheet, u"HTTP");
    ASSERT_TRUE(ui.Click(ui.Find(page, IDC_DEFAULTS)));
    EXPECT_EQ(ui.Text(ui.Find(page, IDC_TRICKLE_DELAY)), platform::Widen(std::to_string(defaultTrickle)));
    EXPECT_NE(ui.Text(ui.Find(page, IDC_ERROR_PAGE)), u"own error page");
    page = ShowPage(ui, sheet, u"Антивирус");
    EXPECT_EQ(ui.Checked(ui.Find(page, IDC_ARCHIVES)), BST_UNCHECKED);
    ASSERT_TRUE(ui.Click(ui.Find(page, IDC_DEFAULTS)));
    EXPECT_EQ(ui.Text(ui.Find(page, IDC_QUEUE_SIZE)), platform::Widen(std::to_string(defaultQueue)));
    // The expected state follows the service's own default options, bit 0x02, rather than a fixed
    // value, so the test holds if the defaults are changed.
    EXPECT_EQ(ui.Checked(ui.Find(page, IDC_ARCHIVES)), (defaultOptions & 0x02) ? BST_CHECKED : BST_UNCHECKED);
    page = ShowPage(ui, sheet, u"Обновление");
    // The page shows folder mode because sourceFolder was stored above; the defaults must move it
    // to the internet mode.
    EXPECT_EQ(ui.Checked(ui.Find(page, IDC_FOLDER_MODE)), BST_CHECKED);
    ASSERT_TRUE(ui.Click(ui.Find(page, IDC_DEFAULTS)));
    EXPECT_EQ(ui.Checked(ui.Find(page, IDC_INTERNET_MODE)), BST_CHECKED);
    EXPECT_NE(ui.Text(ui.Find(page, IDC_UPDATE_FOLDER)), u"c:\\own\\updates");
    ASSERT_TRUE(ui.PressSheetButton(sheet, PSBTN_CANCEL));
    ASSERT_TRUE(ui.WaitUntilGone(sheet));

    // Everything is read again from the service after the sheet is gone. The starting values
    // differ from the expected ones, so a getter that fills nothing is noticed.
    LONG threshold = 0, trickle = 0;
    Subset<IRulvaneProperty>(PSS_Rulvane)->getFTPTreshold(&threshold);
    EXPECT_EQ(threshold, 77);
    const auto http = Subset<IRulvanePropertyEx>(PSS_RulvaneEx);
    http->getTrickleDelay(&trickle);
    EXPECT_EQ(trickle, 123);
    CComBSTR errorPage;
    http->getErrorPage(&errorPage);
    EXPECT_EQ(Text(errorPage), u"own error page");
    ULONG queue = 0, options = 0;
    const auto scanner = Subset<IScanMgrCfg>(PSS_ScannerMgr);
    scanner->getQueueSize(&queue);
    scanner->getScanOptions(&options);
    EXPECT_EQ(queue, 2000u);
    EXPECT_EQ(options, 0x71u);
    UpdateSourceT source = sourceUnknown;
    CComBSTR folder;
    const auto updater = Subset<IUpdaterCfg>(PSS_Updater);
    updater->getSource(&source);
    updater->getUpdateFolder(&folder);
    EXPECT_EQ(source, sourceFolder);
    EXPECT_EQ(Text(folder), u"c:\\own\\updates");
}

// The scan options the page stores, from what is stored and the two boxes,
// and the running scanner's verdict on an archive holding EICAR right after
// the apply: it parses archives exactly when the stored options say so.
TEST_F(SettingsPages, TheScanOptionsStoredAreTheBoxesOverTheAlwaysOnesAndTheScannerRereadsThem)
{
    // The options stored beforehand, the state each box is given, and the options expected after
    // OK.
    struct Case {
        const char* what;
        ULONG stored;
        bool archives;
        bool packed;
        ULONG written;
    };
    // The result is 0x71, plus 0x02 with archives set and 0x04 with packed set. So 0x77 with both
    // boxes cleared gives 0x71, and 0x00 with archives alone gives 0x71 + 0x02 = 0x73. The bits of
    // 0x71 are written even when nothing was stored.
    const Case cases[] = {
        {"both boxes cleared", 0x77, false, false, 0x71},
        {"both boxes set", 0x71, true, true, 0x77},
        {"nothing stored, archives set", 0x00, true, false, 0x73},
        {"nothing stored, nothing set: the cure bit all the same", 0x00, false, false, 0x71},
    };
    int sample = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            auto scanner = Subset<IScanMgrCfg>(PSS_ScannerMgr, requestWrite);
            scanner->setScanOptions(c.stored);
            Commit(scanner);
        }
        auto console = OpenProduct();
        ASSERT_TRUE(console);
        Driver& ui = console->Ui();
        const HWND sheet = OpenSheet(*console);
        ASSERT_TRUE(sheet);
        const HWND page = ShowPage(ui, sheet, u"Антивирус");
        const HWND cure = ui.Find(page, IDC_CURE);
        // The cure box is checked and cannot be changed, even in the rows that store 0x00: it
        // shows a bit that is always written, not one that was read.
        EXPECT_EQ(ui.Checked(cure), BST_CHECKED);
        EXPECT_FALSE(ui.Enabled(cure));
        // The boxes are compared with the stored bits before they are set, which covers the
        // reading direction; the check of the written value covers the other.
        EXPECT_EQ(ui.Checked(ui.Find(page, IDC_ARCHIVES)), (c.stored & 0x02) ? BST_CHECKED : BST_UNCHECKED);
        EXPECT_EQ(ui.Checked(ui.Find(page, IDC_PACKED)), (c.stored & 0x04) ? BST_CHECKED : BST_UNCHECKED);
        ASSERT_TRUE(ui.SetChecked(ui.Find(page, IDC_ARCHIVES), c.archives));
        ASSERT_TRUE(ui.SetChecked(ui.Find(page, IDC_PACKED), c.packed));
        ASSERT_TRUE(PressOk(ui, sheet));
        console.reset();

        ULONG options = 0;
        Subset<IScanMgrCfg>(PSS_ScannerMgr)->getScanOptions(&options);
        EXPECT_EQ(options, c.written);

        // A new archive each time: no verdict remembered from before counts.
        const std::string folder = root_ / ("zip" + std::to_string(++sample));
        const std::string archive = folder + "/sample.zip";
        // The EICAR text is inside the zip, so it can be found only by a scanner that opens the
        // archive. Both the folder and the member's name carry the running number, which makes
        // each row's path new.
        ASSERT_TRUE(enginetest::MakeZip(folder, "eicar" + std::to_string(sample) + ".com",
                                        enginetest::EicarText() + std::string(4000, ' '), archive));
        // The scan is asked for by a separate client process, right after the apply and with no
        // restart of the service in between. A service still working with the old options would
        // give the verdict of the row before.
        endtoend::ChildProcess client;
        ASSERT_TRUE(client.Start(endtoend::TestProgram("e2e_update_client"), {"scan", archive}));
        ASSERT_TRUE(client.Finish(90000)) << client.Output();
        const endtoend::StepLines steps(client.Output());
        // The arrival is checked on its own, so that a verdict that never came is not taken for a
        // clean one.
        EXPECT_EQ(steps("verdict", "arrived"), "1") << client.Output();
        EXPECT_EQ(steps.Number("verdict", "result"), c.archives ? sresultInfected : sresultClean) << client.Output();
    }
}

// The updater's backup and temporary folders follow the databases folder,
// whichever separator it ends in.
TEST_F(SettingsPages, TheUpdatersFoldersAreTheDatabasesFolderWithBakAndTmp)
{
    // What is typed as the databases folder, and what must be stored for it. The backup and
    // temporary folders are the same for all rows, so they are not part of the case.
    struct Case {
        std::u16string typed;
        std::u16string bases;
    };
    const Case cases[] = {
        {u"c:\\ubra\\bases", u"c:\\ubra\\bases"},
        {u"c:\\ubra\\bases\\", u"c:\\ubra\\bases\\"},
        {u"  c:\\ubra\\bases/  ", u"c:\\ubra\\bases/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::Narrow(c.typed));
        auto console = OpenProduct();
        ASSERT_TRUE(console);
        Driver& ui = console->Ui();
        const HWND sheet = OpenSheet(*console);
        ASSERT_TRUE(sheet);
        const HWND page = ShowPage(ui, sheet, u"Антивирус");
        ASSERT_TRUE(ui.Type(ui.Find(page, IDC_BASES_FOLDER), c.typed));
        ASSERT_TRUE(PressOk(ui, sheet));
        console.reset();

        CComBSTR bases, backup, temp;
        // Two subsets are read, as one edit on the anti-virus page writes both: the scanner's
        // folder itself and the updater's folders derived from it.
        Subset<IScanMgrCfg>(PSS_ScannerMgr)->getBasesFolder(&bases);
        const auto updater = Subset<IUpdaterCfg>(PSS_Updater);
        updater->getBackupFolder(&backup);
        updater->getTempFolder(&temp);
        EXPECT_EQ(Text(bases), c.bases);
        EXPECT_EQ(Text(backup), u"c:\\ubra\\bases\\bak");
        EXPECT_EQ(Text(temp), u"c:\\ubra\\bases\\tmp");
    }
}

// The real configuration server behind a watchdog of the test's, which
// refuses the updater's subset for writing.
class RefusingCfgMgr final : public fakes::FakeObject<ICfgMgr> {
public:
    explicit RefusingCfgMgr(ICfgMgr* real) : real_(real) {}
    HRESULT commitObject(IUnknown* object) override { return real_->commitObject(object); }
    HRESULT requestObject(ULONG subset, RequestTypeT type, IUnknown** object) override
    {
        // Only a write request for exactly this subset is refused, with the out pointer cleared
        // first. Reads still go through, so the page can fill itself, and so do the other subsets'
        // write requests, so their commits happen before the failure.
        if (subset == PSS_Updater && type == requestWrite) return (*object = nullptr, E_ACCESSDENIED);
        return real_->requestObject(subset, type, object);
    }
    HRESULT loadDefaultsToObject(IUnknown* object) override { return real_->loadDefaultsToObject(object); }
    HRESULT restoreDefaults(ULONG subset) override { return real_->restoreDefaults(subset); }

private:
    CComPtr<ICfgMgr> real_;
};

// Stands in for the service's watchdog and passes its calls on to the real one. Two methods do
// more: requestCfgMgr wraps the real manager in the refusing one, and setScanOption counts its
// calls before forwarding them.
class RefusingWatchdog final : public fakes::FakeObject<IWatchdog> {
public:
    explicit RefusingWatchdog(IWatchdog* real) : real_(real) {}
    HRESULT requestObjectStore(IObjectStore** store) override { return real_->requestObjectStore(store); }
    HRESULT setObjectStore(IObjectStore* store) override { return real_->setObjectStore(store); }
    HRESULT requestScannerMgr(IScannerMgr** scanner) override { return real_->requestScannerMgr(scanner); }
    HRESULT requestCfgMgr(ICfgMgr** cfg) override
    {
        // The real manager is held by a local pointer while the wrapper takes its own reference.
        // Detach then gives the wrapper's reference to the caller, who has to release it. A
        // failure of the real request is returned as it is, with nothing wrapped.
        CComPtr<ICfgMgr> real;
        const HRESULT hr = real_->requestCfgMgr(&real);
        if (FAILED(hr)) return hr;
        *cfg = fakes::Make<RefusingCfgMgr>(real).Detach();
        return S_OK;
    }
    HRESULT registerRulvane() override { return real_->registerRulvane(); }
    HRESULT unregisterRulvane() override { return real_->unregisterRulvane(); }
    HRESULT updateZtbBases(BSTR folder) override { return real_->updateZtbBases(folder); }
    HRESULT updateBases() override { return real_->updateBases(); }
    HRESULT stop() override { return real_->stop(); }
    HRESULT requestUpdaterFacade(IUnknown** facade) override { return real_->requestUpdaterFacade(facade); }
    HRESULT setScanOption() override
    {
        ++scanOptionCalls;
        return real_->setScanOption();
    }
    // Atomic, so that the test may read the count whichever thread the calls arrive on.
    std::atomic<int> scanOptionCalls{0};

private:
    CComPtr<IWatchdog> real_;
};

// The store's and the scanner's subsets are committed before the updater's
// is refused: they stay stored, the page says it could not apply, the sheet
// stays open and the scanner is not asked to re-read anything.
TEST_F(SettingsPages, ASubsetRefusedAfterOthersWereCommittedLeavesThemStoredAndKeepsTheSheetOpen)
{
    CComBSTR backupBefore;
    Subset<IUpdaterCfg>(PSS_Updater)->getBackupFolder(&backupBefore);
    CComPtr<IWatchdog> real = Watchdog();
    ASSERT_TRUE(real);
    const CComPtr<RefusingWatchdog> refusing = fakes::Make<RefusingWatchdog>(real);
    {
        fakes::ClassRegistration registration(CLSID_Watchdog, static_cast<IWatchdog*>(refusing), CLSCTX_LOCAL_SERVER);
        ASSERT_EQ(registration.Result(), S_OK);
        auto console = OpenProduct();
        ASSERT_TRUE(console);
        Driver& ui = console->Ui();
        const HWND sheet = OpenSheet(*console);
        ASSERT_TRUE(sheet);
        const HWND page = ShowPage(ui, sheet, u"Антивирус");
        // The three edits reach different subsets: the queue folder belongs to the store, the
        // threads and the databases folder to the scanner. The new databases folder also changes
        // the updater's folders, and that brings the refused request.
        ASSERT_TRUE(ui.Type(ui.Find(page, IDC_QUEUE_FOLDER), u"c:\\ubra\\queue2"));
        ASSERT_TRUE(ui.Type(ui.Find(page, IDC_THREADS), u"7"));
        ASSERT_TRUE(ui.Type(ui.Find(page, IDC_BASES_FOLDER), u"c:\\ubra\\bases2"));
        // Apply is pressed, not OK, and the refusal must show as a warning box without a caption.
        // The box has to be answered before the sheet can be used again.
        ASSERT_TRUE(ui.PressSheetButton(sheet, PSBTN_APPLYNOW));
        const HWND box = ui.WaitForMessageBox();
        ASSERT_TRUE(box);
        EXPECT_EQ(ui.MessageBoxText(box), kCannotApply);
        EXPECT_EQ(ui.MessageBoxCaption(box), u"");
        EXPECT_EQ(ui.MessageBoxType(box) & MB_ICONMASK, static_cast<UINT>(MB_ICONWARNING));
        ASSERT_TRUE(ui.AnswerMessageBox(box, IDOK));
        EXPECT_TRUE(ui.Visible(sheet));
        ASSERT_TRUE(ui.PressSheetButton(sheet, PSBTN_CANCEL));
        ASSERT_TRUE(ui.WaitUntilGone(sheet));
    }
    // The scanner is told to re-read its options only after a complete apply, so one refused
    // subset means no call at all, although the scanner's own subset was stored.
    EXPECT_EQ(refusing->scanOptionCalls.load(), 0);

    CComBSTR store, bases, backup;
    Subset<IObjectStoreCfg>(PSS_Store)->getStoreFolder(&store);
    const auto scanner = Subset<IScanMgrCfg>(PSS_ScannerMgr);
    scanner->getBasesFolder(&bases);
    ULONG threads = 0;
    scanner->getThreadCount(&threads);
    Subset<IUpdaterCfg>(PSS_Updater)->getBackupFolder(&backup);
    EXPECT_EQ(Text(store), u"c:\\ubra\\queue2");
    EXPECT_EQ(Text(bases), u"c:\\ubra\\bases2");
    EXPECT_EQ(threads, 7u);
    EXPECT_EQ(Text(backup), Text(backupBefore));
}

// The general page: the managed server, the module's version, and the
// databases as the service reports them each time the page is selected,
// "Нет информации" once the service is gone. The FTP and HTTP pages made
// after that come up disabled.
TEST_F(SettingsPages, TheGeneralPageRefreshesOnEachSelectionAndPagesWithoutTheServiceAreDisabled)
{
    WithFtpPage();
    // The databases must be loaded before the page is shown, or the count and date read here could
    // differ from those the page got a moment earlier.
    ASSERT_TRUE(WaitScannerReady());
    auto console = OpenProduct();
    ASSERT_TRUE(console);
    Driver& ui = console->Ui();
    const HWND sheet = OpenSheet(*console);
    ASSERT_TRUE(sheet);
    HWND page = ShowPage(ui, sheet, u"Общие");
    EXPECT_EQ(ui.Text(ui.Find(page, IDC_GENERAL_SERVER)), ComputerName());
    EXPECT_EQ(ui.Text(ui.Find(page, IDC_GENERAL_VERSION)), u"1.0.0.1");
    ULONG count = 0, year = 0, month = 0, day = 0;
    // The expected figures come from the service itself, so the test does not depend on which
    // databases are installed.
    ASSERT_EQ(Facade()->getBasesInfo(&count, &year, &month, &day), S_OK);
    EXPECT_EQ(ui.Text(ui.Find(page, IDC_GENERAL_RECORDS)), platform::Widen(std::to_string(count)));
    SYSTEMTIME date{};
    date.wYear = static_cast<WORD>(year);
    date.wMonth = static_cast<WORD>(month);
    date.wDay = static_cast<WORD>(day);
    WCHAR text[64] = {};
    // The date is formatted with the user's short format, as the page is expected to show it, so
    // the comparison holds under any regional settings. The function returns 0 on failure, which
    // is why more than 0 is required.
    ASSERT_GT(GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &date, nullptr, text, 64), 0);
    EXPECT_EQ(ui.Text(ui.Find(page, IDC_GENERAL_DATE)), std::u16string(text));

    // The test's own pointers are released before the stop, so that no call is made later through
    // a connection to a service that has ended.
    ForgetService();
    StopService();
    // This page was not shown before the stop, so it is created now, with no service to read from.
    // The same holds for the FTP and anti-virus pages below.
    page = ShowPage(ui, sheet, u"HTTP");
    EXPECT_FALSE(ui.Enabled(ui.Find(page, IDC_TRICKLE_DELAY)));
    EXPECT_FALSE(ui.Enabled(ui.Find(page, IDC_ERROR_PAGE)));
    // The general page already exists and still held the count from its first showing; selecting
    // it again must replace that with the text for no information.
    page = ShowPage(ui, sheet, u"Общие");
    EXPECT_EQ(ui.Text(ui.Find(page, IDC_GENERAL_RECORDS)), u"Нет информации");
    page = ShowPage(ui, sheet, u"FTP");
    EXPECT_FALSE(ui.Enabled(ui.Find(page, IDC_FTP_THRESHOLD)));
    // The defaults button is off as well, since the defaults would have to come from the service.
    EXPECT_FALSE(ui.Enabled(ui.Find(page, IDC_DEFAULTS)));
    page = ShowPage(ui, sheet, u"Антивирус");
    EXPECT_FALSE(ui.Enabled(ui.Find(page, IDC_BASES_FOLDER)));
    ASSERT_TRUE(ui.PressSheetButton(sheet, PSBTN_CANCEL));
    EXPECT_TRUE(ui.WaitUntilGone(sheet));
}

}  // namespace
}  // namespace consoletest
