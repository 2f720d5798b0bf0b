// The snap-in in the console, as a person uses it: the product's node under
// ISA's node with its taskpad, the tasks, and the product's property sheet,
// against the real service.
#include <gtest/gtest.h>

#include "ConsoleSystem.h"
#include "Platform/Base/Strings.h"
#include "Platform/Ui/PropertySheets.h"

namespace consoletest {
namespace {

using platform::mmc::ConsoleHost;
using platform::mmc::ConsoleOptions;

// Tests below find the sheet's window by this caption through WaitForDialog, so a change of the
// product's title has to be made here too.
const std::u16string kSheetTitle = u"Свойства Антивируса Vornel для ISA Server";

// The sizes are compared first because the subtraction is unsigned: with a tail longer than the
// text it would wrap round, and compare would throw for a start beyond the end. An empty tail
// matches every text.
bool EndsWith(const std::u16string& text, const std::u16string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

using SnapinInConsole = ConsoleSystem;

TEST_F(SnapinInConsole, TheProductHangsUnderIsaNodeWithItsGroupsPoliciesAndTaskpad)
{
    auto console = OpenProduct();
    ASSERT_TRUE(console);

    // The size is asserted before snapins[0] is read, as an empty list would make that access
    // undefined.
    const auto snapins = console->Snapins();
    ASSERT_EQ(snapins.size(), 1u);
    EXPECT_EQ(snapins[0].clsid, kSnapin);
    EXPECT_EQ(snapins[0].loaded, S_OK);
    EXPECT_EQ(snapins[0].name, u"Vornel Antivirus for ISA Server");
    EXPECT_EQ(snapins[0].description, u"Description of VRX for ISA Server");
    EXPECT_EQ(snapins[0].provider, u"UBRACONSOLE Provider");
    EXPECT_EQ(snapins[0].version, u"UBRACONSOLE Version 1.0");

    // The snapshot is held in a variable because the node pointers taken from it are read further
    // down.
    const auto tree = console->Tree();
    const auto* isa = NodeAt(tree, {ProductPath()[0]});
    ASSERT_TRUE(isa);
    EXPECT_EQ(ChildNames(*isa), std::vector<std::u16string>{u"Антивирус Vornel"});
    const auto* product = NodeAt(tree, ProductPath());
    ASSERT_TRUE(product);
    EXPECT_TRUE(product->fromSnapin);
    EXPECT_TRUE(product->selected);
    // The three nodes use three different pictures: 0 for the product, 1 for the groups and 2 for
    // the policies.
    EXPECT_EQ(product->image, 0);
    EXPECT_EQ(ChildNames(*product), (std::vector<std::u16string>{u"Группы", u"Политики"}));
    EXPECT_EQ(product->children[0].image, 1);
    EXPECT_EQ(product->children[1].image, 2);

    const auto view = console->View();
    EXPECT_EQ(view.kind, "taskpad");
    EXPECT_EQ(view.group, u"main");
    // Only the end of the address is compared. What follows the # is the same name that view.group
    // reports, so the page and its tasks agree on the group.
    EXPECT_TRUE(EndsWith(view.address, u"/default.htm#main")) << platform::Narrow(view.address);
    EXPECT_EQ(view.title, u"Антивирус Vornel для Microsoft ISA Server");
    struct Task {
        std::u16string text, help, picture;
    };
    const Task expected[] = {
        {u"Редактирование настроек Антивируса Vornel", u"Нажмите здесь чтобы открыть окно свойств Антивируса Vornel",
         u"props.gif"},
        {u"Управление группами", u"Нажмите здесь чтобы перейти к странице управления группами", u"groups.gif"},
        {u"Управление политиками", u"Нажмите здесь чтобы перейти к странице управления политиками", u"policies.gif"},
    };
    // This must stop the test on a mismatch: the loop walks view.tasks but indexes expected, and
    // an extra task would read past the array.
    ASSERT_EQ(view.tasks.size(), std::size(expected));
    const std::u16string module = u"res://" + platform::Widen(testsupport::LibraryPath("libubraconsole.so")) + u"/";
    for (size_t i = 0; i < view.tasks.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(view.tasks[i].text, expected[i].text);
        EXPECT_EQ(view.tasks[i].help, expected[i].help);
        EXPECT_EQ(view.tasks[i].picture, module + expected[i].picture);
        // A task's command is its position: 0 for the sheet, 1 for the groups, 2 for the policies.
        // Later tests run tasks by these numbers.
        EXPECT_EQ(view.tasks[i].command, static_cast<LONG_PTR>(i));
    }
}

TEST_F(SnapinInConsole, TheTasksSelectTheGroupsAndThePoliciesAndOpenTheProductsSheet)
{
    auto console = OpenProduct();
    ASSERT_TRUE(console);
    // One path serves for three lookups: the product's own, then with the groups' name appended,
    // then with that last name replaced by the policies'. The order matters, since back() must not
    // overwrite the product's name.
    auto path = ProductPath();
    const HSCOPEITEM product = console->Find(path);
    path.push_back(u"Группы");
    const HSCOPEITEM groups = console->Find(path);
    path.back() = u"Политики";
    const HSCOPEITEM policies = console->Find(path);
    ASSERT_TRUE(product && groups && policies);

    ASSERT_TRUE(console->RunTask(u"Управление группами"));
    EXPECT_EQ(console->Selected(), groups);
    // The task before moved the selection to the groups. The product is selected again because its
    // taskpad is the one that offers the next task.
    ASSERT_TRUE(console->Select(product));
    ASSERT_TRUE(console->RunTask(u"Управление политиками"));
    EXPECT_EQ(console->Selected(), policies);

    ASSERT_TRUE(console->Select(product));
    ASSERT_TRUE(console->RunTask(u"Редактирование настроек Антивируса Vornel"));
    auto& ui = console->Ui();
    const HWND sheet = ui.WaitForDialog(kSheetTitle);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(ui.SheetCurrentPage(sheet), 0);
    // A page a person looks at can be reached: the sheet enables what its
    // templates draw disabled.
    const HWND general = ui.SheetPageWindow(sheet, 0);
    ASSERT_TRUE(general);
    EXPECT_TRUE(ui.Enabled(general));
    ASSERT_TRUE(ui.PressSheetButton(sheet, PSBTN_CANCEL));
    EXPECT_TRUE(ui.WaitUntilGone(sheet));
}

// The FTP page is the sheet's third exactly when the firewall host loads the
// FTP filter; a list naming other filters, or none, leaves it out.
TEST_F(SnapinInConsole, TheSheetHasTheFtpPageOnlyWhereTheFirewallLoadsTheFtpFilter)
{
    const std::u16string http = u"{92065A6B-B546-453A-B6B2-43C3AE25A19C}";
    const std::u16string ftp = u"{ADF18C8B-6616-47CF-AD51-50ECBB9BB6AD}";
    // The two lists differ only in the FTP page at index 2. The whole list is compared, so a page
    // in the wrong place fails as well as one too many.
    const std::vector<std::u16string> without{u"Общие", u"HTTP", u"Антивирус", u"Обновление"};
    const std::vector<std::u16string> with{u"Общие", u"HTTP", u"FTP", u"Антивирус", u"Обновление"};
    struct Case {
        const char* what;
        std::u16string filters;
        std::vector<std::u16string> pages;
    };
    // The last case holds the same identifier as ftp in lower case, so the match must ignore case.
    // In the third case the FTP filter comes second in the list, after the semicolon, so looking
    // at the first entry would not be enough.
    const Case cases[] = {
        {"no filter list", u"", without},
        {"the HTTP filter alone", http, without},
        {"both filters", http + u";" + ftp, with},
        {"the FTP filter alone, lower case", u"{adf18c8b-6616-47cf-ad51-50ecbb9bb6ad}", with},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The filters are set before the console opens. Each turn has a console of its own,
        // destroyed at the end of the turn, so no case sees a sheet built for the one before.
        SetFirewallFilters(c.filters);
        auto console = OpenProduct();
        ASSERT_TRUE(console);
        ASSERT_TRUE(console->RunTask(0));
        auto& ui = console->Ui();
        const HWND sheet = ui.WaitForDialog(kSheetTitle);
        ASSERT_TRUE(sheet);
        EXPECT_EQ(ui.SheetPages(sheet), c.pages);
        ASSERT_TRUE(ui.PressSheetButton(sheet, PSBTN_CANCEL));
        EXPECT_TRUE(ui.WaitUntilGone(sheet));
    }
}

// ISA's node of another computer, or of an enterprise, gets no product node;
// for another computer the console says why and where to go instead.
TEST_F(SnapinInConsole, NoProductNodeWhereTheConsoleCannotReachTheServersService)
{
    struct Case {
        const char* what;
        ConsoleOptions options;
        std::u16string node;
        bool explained;
    };
    // The enterprise case gives no computer name, and its node carries the name of this computer.
    // The name alone therefore cannot tell the snap-in to stay away.
    const Case cases[] = {
        {"another computer", {u"FARAWAY", 1}, u"Microsoft ISA Server (FARAWAY)", true},
        {"an enterprise", {u"", 2}, u"Microsoft ISA Server (" + ComputerName() + u")", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto console = StartConsole(c.options);
        ASSERT_TRUE(console);
        const HSCOPEITEM isa = console->Find({c.node});
        ASSERT_TRUE(isa);
        // The node is expanded before its children are counted, because extensions add their nodes
        // on expansion. Without this step an empty list would prove nothing.
        ASSERT_TRUE(console->Expand(isa));
        const auto tree = console->Tree();
        const auto* node = NodeAt(tree, {c.node});
        ASSERT_TRUE(node);
        EXPECT_TRUE(node->children.empty());
        const std::string status = platform::Narrow(console->Status());
        if (c.explained) {
            EXPECT_NE(status.find("FARAWAY is another computer"), std::string::npos) << status;
            EXPECT_NE(status.find("web front end"), std::string::npos) << status;
        } else {
            EXPECT_EQ(status, "");
        }
        // Nothing was asked of this computer's service.
        EXPECT_FALSE(ServiceRunning());
    }
}

// The service goes away under an open console: the console goes on, shows the
// sheet and closes without waiting on the service.
TEST_F(SnapinInConsole, AServiceThatStopsUnderAnOpenConsoleHangsNothing)
{
    auto console = OpenProduct();
    ASSERT_TRUE(console);
    // The service has to be seen running first, otherwise the stop below would change nothing and
    // the test would pass without trying the case.
    ASSERT_TRUE(ServiceRunning());
    StopService();
    ASSERT_FALSE(ServiceRunning());

    ASSERT_TRUE(console->RunTask(0));
    auto& ui = console->Ui();
    const HWND sheet = ui.WaitForDialog(kSheetTitle);
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(ui.PressSheetButton(sheet, PSBTN_CANCEL));
    EXPECT_TRUE(ui.WaitUntilGone(sheet));
    // The groups' task is run as well, so a selection change is tried with the service gone, not
    // just the sheet.
    ASSERT_TRUE(console->RunTask(1));
    // The console is closed here, while the service is still stopped, so that closing is part of
    // what is tested.
    console.reset();
}

// A sheet left open when the console closes is cancelled with it.
TEST_F(SnapinInConsole, ClosingTheConsoleCancelsTheOpenSheet)
{
    auto console = OpenProduct();
    ASSERT_TRUE(console);
    ASSERT_TRUE(console->RunTask(0));
    // Waiting for the window makes sure the sheet is really open when the console goes; nothing
    // presses its Cancel button. No check follows the reset: the test passes when the close
    // returns.
    ASSERT_TRUE(console->Ui().WaitForDialog(kSheetTitle));
    console.reset();
}

}  // namespace
}  // namespace consoletest
