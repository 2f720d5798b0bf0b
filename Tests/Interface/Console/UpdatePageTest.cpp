// The update page and dialog 130, driven as a person would, against the
// real service: the schedule item shown in local time and stored in UTC,
// appended when missing; the update source and the proxy's credential
// pairs; an update started from the page, its status followed every two
// seconds.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <chrono>

#include "ConsoleResources.h"
#include "PagesSystem.h"
#include "Platform/Base/Strings.h"
#include "Platform/Ui/Desktop.h"
#include "Platform/Ui/PropertySheets.h"
#include "UpdateSite.h"

namespace consoletest {
namespace {

using namespace std::chrono_literals;
using platform::ui::Driver;

const std::u16string kDialogTitle = u"Настройка обновления через интернет";

// A time zone for the test's process (the page converts in it), restored after.
class ZoneScope {
public:
    // tzset is needed after the change, so that the C library reads TZ again and later conversions
    // use the new zone.
    explicit ZoneScope(const char* zone)
    {
        // The old value is copied into a string before setenv runs, because the pointer from
        // getenv may not survive the change.
        if (const char* old = getenv("TZ")) old_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneScope()
    {
        if (old_.empty()) unsetenv("TZ");
        else setenv("TZ", old_.c_str(), 1);
        tzset();
    }

private:
    std::string old_;
};

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
// With low 0x12345678 and high 0x01D00000 the result is 0x01D0000012345678.
ULONGLONG Ticks(const FILETIME& t) { return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

// The service allocates the array and the caller frees it, so the items are copied out first. A
// count of zero or less gives an empty list and never reads the pointer.
std::vector<ScheduleItemT> ReadSchedule(IScheduleCfg* schedule)
{
    LONG count = 0;
    ScheduleItemT* items = nullptr;
    EXPECT_EQ(schedule->getSchedule(&count, &items), S_OK);
    std::vector<ScheduleItemT> out(items, items + (count > 0 ? count : 0));
    CoTaskMemFree(items);
    return out;
}

// Today's date is filled in so that the control gets a complete, valid time. Seconds and
// milliseconds are cleared, leaving exactly the hour and minute asked for.
SYSTEMTIME Clock(WORD hour, WORD minute)
{
    SYSTEMTIME time{};
    GetLocalTime(&time);
    time.wHour = hour;
    time.wMinute = minute;
    time.wSecond = 0;
    time.wMilliseconds = 0;
    return time;
}

class UpdatePage : public PagesSystem {
protected:
    // Replaces the whole stored schedule. The items are copied because setSchedule takes a pointer
    // to items that are not const. The tests call this before they open the console, so the page
    // loads what was stored here.
    void StoreSchedule(const std::vector<ScheduleItemT>& items)
    {
        auto schedule = Subset<IScheduleCfg>(PSS_Schedule, requestWrite);
        std::vector<ScheduleItemT> copy = items;
        ASSERT_EQ(schedule->setSchedule(static_cast<LONG>(copy.size()), copy.data()), S_OK);
        Commit(schedule);
    }
};

// Kathmandu is 5:45 ahead of UTC all year: the minutes show the conversion.
TEST_F(UpdatePage, TheUpdateItemIsShownInLocalTimeAndStoredInUtcWithItsStartAndTheOtherItemsKept)
{
    // The zone is set before the console opens and, being declared first, is restored last, after
    // the console is gone. All of the page's conversions therefore happen in one zone.
    ZoneScope zone("Asia/Kathmandu");
    // A foreign item stands before the update item, so the page has to find its own by taskID and
    // not by position.
    ScheduleItemT other{};
    other.taskID = 7;
    other.periodDays = 11;
    ScheduleItemT update{};
    update.taskID = 1;
    update.enabled = TRUE;
    // An arbitrary fixed start, easy to recognise when the stored item is compared with it later.
    update.startTime = {0x12345678, 0x01D00000};
    update.periodDays = 3;
    update.time = {6, 15};
    update.useSecondTime = TRUE;
    update.secondTime = {18, 30};
    StoreSchedule({other, update});

    auto console = OpenProduct();
    ASSERT_TRUE(console);
    Driver& ui = console->Ui();
    const HWND sheet = OpenSheet(*console);
    ASSERT_TRUE(sheet);
    const HWND page = ShowPage(ui, sheet, u"Обновление");
    ASSERT_TRUE(page);
    EXPECT_EQ(ui.Checked(ui.Find(page, IDC_SCHEDULE)), BST_CHECKED);
    EXPECT_EQ(ui.Text(ui.Find(page, IDC_PERIOD)), u"3");
    const HWND first = ui.Find(page, IDC_FIRST_TIME);
    const HWND second = ui.Find(page, IDC_SECOND_TIME);
    // 6:15 UTC plus 5:45 is 12:00, and 18:30 plus 5:45 is 24:15, shown as 00:15. The second time
    // thus also covers the passage over midnight.
    EXPECT_EQ(ui.Text(first), u"12:00");
    EXPECT_EQ(ui.Text(second), u"00:15");
    EXPECT_EQ(ui.UpDownRange(ui.Find(page, IDC_PERIOD_SPIN)), std::make_pair(1, 365));

    // 13:30 local time less 5:45 is 7:45, the hour and minute expected in the stored item.
    ASSERT_TRUE(ui.ChooseDateTime(first, Clock(13, 30)));
    // Choosing no time unticks the control, which is how the second time is switched off.
    ASSERT_TRUE(ui.ChooseDateTime(second, std::nullopt));
    ASSERT_TRUE(ui.Type(ui.Find(page, IDC_PERIOD), u"5"));
    ASSERT_TRUE(PressOk(ui, sheet));

    const auto items = ReadSchedule(Subset<IScheduleCfg>(PSS_Schedule));
    // The count is asserted before the items are indexed. It also shows that the changed item
    // replaced the old one and was not added beside it.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].taskID, 7u);
    EXPECT_EQ(items[0].periodDays, 11u);
    EXPECT_EQ(items[1].taskID, 1u);
    EXPECT_TRUE(items[1].enabled);
    // The start is kept when an existing item is edited; only an appended item gets a new one.
    EXPECT_EQ(Ticks(items[1].startTime), Ticks(update.startTime));
    EXPECT_EQ(items[1].periodDays, 5u);
    EXPECT_EQ(items[1].time.hour, 7);
    EXPECT_EQ(items[1].time.minute, 45);
    EXPECT_FALSE(items[1].useSecondTime);
    // With the second time switched off, its fields hold the first time, 7:45, and not the 18:30
    // stored before.
    EXPECT_EQ(items[1].secondTime.hour, 7);
    EXPECT_EQ(items[1].secondTime.minute, 45);
}

// No item of the update task: the page shows noon UTC and no second time,
// and applying appends one that starts at the moment of the apply.
TEST_F(UpdatePage, AScheduleWithoutTheUpdateItemGetsOneAppendedStartingAtTheApply)
{
    ZoneScope zone("Asia/Kathmandu");
    ScheduleItemT other{};
    other.taskID = 7;
    StoreSchedule({other});

    auto console = OpenProduct();
    ASSERT_TRUE(console);
    Driver& ui = console->Ui();
    const HWND sheet = OpenSheet(*console);
    ASSERT_TRUE(sheet);
    const HWND page = ShowPage(ui, sheet, u"Обновление");
    const HWND box = ui.Find(page, IDC_SCHEDULE);
    EXPECT_EQ(ui.Checked(box), BST_UNCHECKED);
    // The fields follow the box: off while it is unticked, and on again after the click below.
    EXPECT_FALSE(ui.Enabled(ui.Find(page, IDC_PERIOD)));
    EXPECT_FALSE(ui.Enabled(ui.Find(page, IDC_FIRST_TIME)));
    EXPECT_EQ(ui.Text(ui.Find(page, IDC_PERIOD)), u"1");
    // Noon UTC plus 5:45. Nothing is typed into this field, so the way back must give 12:00 again
    // in the stored item.
    EXPECT_EQ(ui.Text(ui.Find(page, IDC_FIRST_TIME)), u"17:45");
    EXPECT_FALSE(ui.DateTime(ui.Find(page, IDC_SECOND_TIME)).has_value());
    ASSERT_TRUE(ui.Click(box));
    EXPECT_TRUE(ui.Enabled(ui.Find(page, IDC_PERIOD)));

    // The moment of the apply is not known exactly, so it is enclosed between two readings of the
    // clock. The comparisons allow equality, as the clock may not have moved between readings.
    FILETIME before{};
    GetSystemTimeAsFileTime(&before);
    ASSERT_TRUE(PressOk(ui, sheet));
    FILETIME after{};
    GetSystemTimeAsFileTime(&after);

    const auto items = ReadSchedule(Subset<IScheduleCfg>(PSS_Schedule));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].taskID, 7u);
    EXPECT_EQ(items[1].taskID, 1u);
    EXPECT_TRUE(items[1].enabled);
    EXPECT_GE(Ticks(items[1].startTime), Ticks(before));
    EXPECT_LE(Ticks(items[1].startTime), Ticks(after));
    EXPECT_EQ(items[1].periodDays, 1u);
    EXPECT_EQ(items[1].time.hour, 12);
    EXPECT_EQ(items[1].time.minute, 0);
    EXPECT_FALSE(items[1].useSecondTime);
}

// Stores a proxy of the other kind together with both credential pairs. All four strings differ,
// so a check can tell which pair is shown or was kept. Nothing is committed here; the caller does
// that.
void StoreProxy(IUpdaterCfg* updater)
{
    UpdaterProxyT proxy{};
    // The structure only borrows these strings. They own their memory until the function returns,
    // which is after setProxy.
    CComBSTR name(u"proxy.example"), user(u"other"), password(u"secret1"), isaUser(u"isauser"), isaPassword(u"secret2");
    proxy.useProxy = TRUE;
    proxy.useIsaProxy = FALSE;
    proxy.proxyName = name;
    proxy.proxyPort = 3128;
    proxy.useAuthentication = TRUE;
    proxy.userName = user;
    proxy.password = password;
    proxy.isaUserName = isaUser;
    proxy.isaPassword = isaPassword;
    EXPECT_EQ(updater->setProxy(proxy), S_OK);
}

// A stored folder source shows folder mode and, in dialog 130, the
// automatic server; switching the proxy kind shows the other stored pair,
// OK keeps only the pair shown, Cancel keeps nothing; applying in internet
// mode stores the source the dialog chose.
TEST_F(UpdatePage, TheInternetSettingsDialogEditsTheSourceAndOnlyThePairOfTheProxyKindShown)
{
    {
        // The block ends the writable subset's life before the console opens, so the page meets a
        // finished, committed configuration.
        auto updater = Subset<IUpdaterCfg>(PSS_Updater, requestWrite);
        updater->setSource(sourceFolder);
        updater->setServerUrl(CComBSTR(u"http://old.example/"));
        StoreProxy(updater);
        Commit(updater);
    }
    auto console = OpenProduct();
    ASSERT_TRUE(console);
    Driver& ui = console->Ui();
    const HWND sheet = OpenSheet(*console);
    ASSERT_TRUE(sheet);
    const HWND page = ShowPage(ui, sheet, u"Обновление");
    EXPECT_EQ(ui.Checked(ui.Find(page, IDC_FOLDER_MODE)), BST_CHECKED);
    EXPECT_FALSE(ui.Enabled(ui.Find(page, IDC_INTERNET_SETTINGS)));
    EXPECT_TRUE(ui.Enabled(ui.Find(page, IDC_UPDATE_FOLDER)));
    // Internet mode has to be chosen first, because the settings button is off in folder mode and
    // could not be pressed.
    ASSERT_TRUE(ui.Click(ui.Find(page, IDC_INTERNET_MODE)));
    EXPECT_FALSE(ui.Enabled(ui.Find(page, IDC_UPDATE_FOLDER)));

    // Cancel: whatever was typed is dropped.
    ASSERT_TRUE(ui.Click(ui.Find(page, IDC_INTERNET_SETTINGS)));
    HWND dialog = ui.WaitForDialog(kDialogTitle);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(ui.Checked(ui.Find(dialog, IDC_AUTO_SERVER)), BST_CHECKED);
    EXPECT_FALSE(ui.Enabled(ui.Find(dialog, IDC_SERVER_URL)));
    EXPECT_EQ(ui.Text(ui.Find(dialog, IDC_SERVER_URL)), u"http://old.example/");
    EXPECT_EQ(ui.Checked(ui.Find(dialog, IDC_OTHER_PROXY)), BST_CHECKED);
    EXPECT_FALSE(ui.Enabled(ui.Find(dialog, IDC_ISA_PROXY_ADDRESS)));
    EXPECT_EQ(ui.Text(ui.Find(dialog, IDC_ISA_PROXY_ADDRESS)), u"127.0.0.1");
    EXPECT_EQ(ui.Text(ui.Find(dialog, IDC_ISA_PROXY_PORT)), u"8080");
    EXPECT_EQ(ui.Text(ui.Find(dialog, IDC_PROXY_NAME)), u"proxy.example");
    EXPECT_EQ(ui.Text(ui.Find(dialog, IDC_PROXY_PORT)), u"3128");
    EXPECT_EQ(ui.Text(ui.Find(dialog, IDC_USER_NAME)), u"other");
    EXPECT_EQ(ui.Text(ui.Find(dialog, IDC_PASSWORD)), u"secret1");
    ASSERT_TRUE(ui.Type(ui.Find(dialog, IDC_USER_NAME), u"dropped"));
    ASSERT_TRUE(ui.Click(ui.Find(dialog, IDCANCEL)));
    ASSERT_TRUE(ui.WaitUntilGone(dialog));

    ASSERT_TRUE(ui.Click(ui.Find(page, IDC_INTERNET_SETTINGS)));
    dialog = ui.WaitForDialog(kDialogTitle);
    ASSERT_TRUE(dialog);
    // The dialog is opened a second time, and the name is the stored one again: the text typed
    // before Cancel was not carried over.
    EXPECT_EQ(ui.Text(ui.Find(dialog, IDC_USER_NAME)), u"other");
    ASSERT_TRUE(ui.Click(ui.Find(dialog, IDC_ISA_PROXY)));
    EXPECT_EQ(ui.Text(ui.Find(dialog, IDC_USER_NAME)), u"isauser");
    EXPECT_EQ(ui.Text(ui.Find(dialog, IDC_PASSWORD)), u"secret2");
    EXPECT_TRUE(ui.Enabled(ui.Find(dialog, IDC_ISA_PROXY_ADDRESS)));
    EXPECT_FALSE(ui.Enabled(ui.Find(dialog, IDC_PROXY_NAME)));
    // These go into the pair of ISA's proxy, the kind now chosen. The other pair must come out of
    // the apply as it was stored.
    ASSERT_TRUE(ui.Type(ui.Find(dialog, IDC_USER_NAME), u"isanew"));
    ASSERT_TRUE(ui.Type(ui.Find(dialog, IDC_PASSWORD), u"isapass"));
    ASSERT_TRUE(ui.Click(ui.Find(dialog, IDC_GIVEN_SERVER)));
    EXPECT_TRUE(ui.Enabled(ui.Find(dialog, IDC_SERVER_URL)));
    // The spaces around the address are typed on purpose; the stored address is expected without
    // them.
    ASSERT_TRUE(ui.Type(ui.Find(dialog, IDC_SERVER_URL), u"  http://updates.example/bases/ "));
    // Without the proxy its controls are off; with it again they follow the kind.
    ASSERT_TRUE(ui.Click(ui.Find(dialog, IDC_USE_PROXY)));
    EXPECT_FALSE(ui.Enabled(ui.Find(dialog, IDC_ISA_PROXY)));
    EXPECT_FALSE(ui.Enabled(ui.Find(dialog, IDC_USER_NAME)));
    ASSERT_TRUE(ui.Click(ui.Find(dialog, IDC_USE_PROXY)));
    EXPECT_TRUE(ui.Enabled(ui.Find(dialog, IDC_ISA_PROXY_ADDRESS)));
    EXPECT_TRUE(ui.Enabled(ui.Find(dialog, IDC_USER_NAME)));
    // This closes only the dialog. The settings reach the service when the sheet's own OK is
    // pressed after it.
    ASSERT_TRUE(ui.Click(ui.Find(dialog, IDOK)));
    ASSERT_TRUE(ui.WaitUntilGone(dialog));
    ASSERT_TRUE(PressOk(ui, sheet));

    const auto updater = Subset<IUpdaterCfg>(PSS_Updater);
    UpdateSourceT source = sourceUnknown;
    CComBSTR url;
    updater->getSource(&source);
    updater->getServerUrl(&url);
    // The stored source was a folder. It is now the given server, because the page is in internet
    // mode and the dialog chose that kind.
    EXPECT_EQ(source, sourceGivenServer);
    EXPECT_EQ(Text(url), u"http://updates.example/bases/");
    UpdaterProxyT proxy{};
    ASSERT_EQ(updater->getProxy(&proxy), S_OK);
    EXPECT_TRUE(proxy.useProxy);
    EXPECT_TRUE(proxy.useIsaProxy);
    EXPECT_EQ(std::u16string(proxy.isaUserName), u"isanew");
    EXPECT_EQ(std::u16string(proxy.isaPassword), u"isapass");
    // The pair that was not shown on OK still has its first values, though the dialog displayed it
    // before the switch.
    EXPECT_EQ(std::u16string(proxy.userName), u"other");
    EXPECT_EQ(std::u16string(proxy.password), u"secret1");
    // The strings came from getProxy and belong to the caller, so each of the five is freed here,
    // after the last comparison.
    for (BSTR text : {proxy.proxyName, proxy.userName, proxy.password, proxy.isaUserName, proxy.isaPassword})
        SysFreeString(text);
}

// "Обновить сейчас" starts a run: the button is off and the status says so
// while the updater fetches from a server that sends a byte a second; the
// page polls every two seconds and follows the run's end.
TEST_F(UpdatePage, UpdateNowStartsARunAndTheStatusFollowsItEveryTwoSeconds)
{
    updatertest::WriteSettingsFile(install_.BasesFolder(), {});
    updatertest::Peer peer;
    // The server starts before the configuration is written, because its port is part of the
    // address stored below.
    ASSERT_TRUE(peer.Start({"slow", root_ / "site", root_ / "requests.log"}));
    {
        auto updater = Subset<IUpdaterCfg>(PSS_Updater, requestWrite);
        updater->setSource(sourceGivenServer);
        updater->setServerUrl(CComBSTR(platform::Widen("http://127.0.0.1:" + std::to_string(peer.Port()) + "/")));
        Commit(updater);
    }
    auto console = OpenProduct();
    ASSERT_TRUE(console);
    Driver& ui = console->Ui();
    const HWND sheet = OpenSheet(*console);
    ASSERT_TRUE(sheet);
    const HWND page = ShowPage(ui, sheet, u"Обновление");
    const HWND now = ui.Find(page, IDC_UPDATE_NOW);
    const HWND status = ui.Find(page, IDC_STATUS);
    // The idle state is checked before the click, so the later return to the same text means that
    // a run has ended.
    EXPECT_EQ(ui.Text(status), u"Готов");
    EXPECT_TRUE(ui.Enabled(now));

    ASSERT_TRUE(ui.Click(now));
    EXPECT_EQ(ui.Text(status), u"Идет обновление...");
    EXPECT_FALSE(ui.Enabled(now));
    // Waits until the updater has really asked the server. The status checked after the clock's
    // step then belongs to a run in progress.
    ASSERT_TRUE(peer.WaitForLine("request", 30000));
    // The interface's clock is moved on by one polling period, so the page asks for the status
    // again without a real wait of two seconds.
    ASSERT_TRUE(ui.AdvanceClock(2000ms));
    EXPECT_EQ(ui.Text(status), u"Идет обновление...");

    // The run ends; the page's own clock of two seconds shows it.
    ASSERT_EQ(Facade()->stopUpdate(), S_OK);
    // The end of the run comes at a moment the test cannot set, so from here the page's timer runs
    // in real time.
    platform::ui::UseRealClock();
    // The limit keeps a run that never ends from blocking the test; the check after the loop then
    // reports the text that was left.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // The revision is read before the status text. A change that falls between reading the text
    // and starting to wait is then already newer than seen, and the wait does not miss it.
    uint64_t seen = platform::ui::Revision();
    while (ui.Text(status) != u"Готов" && std::chrono::steady_clock::now() < deadline)
        seen = platform::ui::WaitForChange(seen, 1s);
    EXPECT_EQ(ui.Text(status), u"Готов");
    EXPECT_TRUE(ui.Enabled(now));
    ASSERT_TRUE(ui.PressSheetButton(sheet, PSBTN_CANCEL));
    EXPECT_TRUE(ui.WaitUntilGone(sheet));
}

}  // namespace
}  // namespace consoletest
