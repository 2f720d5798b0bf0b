// Client groups in the console: the groups node with its taskpad, the
// create-group wizard, a group's sheet, the client chooser and the client
// dialog, and the deletion of a group, against the real service.
#include <gtest/gtest.h>

#include "ConsoleResources.h"
#include "GroupsPoliciesConsole.h"
#include "Platform/Base/Strings.h"

namespace consoletest {
namespace {

using platform::mmc::ConsoleHost;
using Rows = std::vector<std::vector<std::u16string>>;

// kGroups is the last step of a scope path, both in OpenNode and in the path the last test builds.
// The other four are window captions that Dialog waits for, so a caption changed in the console's
// resources has to be changed here too.
const std::u16string kGroups = u"Группы";
const std::u16string kWizard = u"Свойства Антивируса Vornel для ISA Server";
const std::u16string kGroupSheet = u"Свойства группы";
const std::u16string kChooser = u"Клиенты";
const std::u16string kClient = u"Свойства клиента";

using GroupsInConsole = GroupsPoliciesConsole;

// Seeds one group, opens the node and compares a single View of it: the kind of pad, title,
// columns, rows and tasks. The tasks that need a selected row are then run without one, which must
// open no window.
TEST_F(GroupsInConsole, TheGroupsNodeListsTheGroupsWithItsTasks)
{
    // The group is stored before OpenNode starts the console, so the first listing already holds
    // it. The lone \n and the lone \r each become one space in the list, which gives "two lines of
    // text" in the expected row.
    AddGroup(u"Office", u"two\nlines\rof text", {});
    auto console = OpenNode(kGroups);
    ASSERT_TRUE(console);
    const auto view = console->View();
    EXPECT_EQ(view.kind, "listpad");
    EXPECT_EQ(view.group, u"groups");
    EXPECT_EQ(view.title, u"Управление группами клиентов Антивируса Vornel");
    EXPECT_EQ(view.columns, (std::vector<std::u16string>{u"Имя", u"Описание"}));
    EXPECT_EQ(view.rows, (Rows{{u"Default group", u"Holds the default client"}, {u"Office", u"two lines of text"}}));
    const std::u16string module = u"res://" + platform::Widen(testsupport::LibraryPath("libubraconsole.so")) + u"/";
    struct Task {
        std::u16string text, help, picture;
    };
    const Task expected[] = {
        {u"Создание группы", u"Нажмите здесь чтобы создать группу клиентов", u"addgroup.gif"},
        {u"Редактирование свойств группы", u"Нажмите здесь чтобы открыть окно свойств группы", u"editgroup.gif"},
        {u"Удаление группы", u"Нажмите сдесь чтобы удалить группу", u"delgroup.gif"},
    };
    // This must be an ASSERT: the loop below indexes view.tasks with the expected table's indexes
    // and would run past the end if the console offered fewer tasks.
    ASSERT_EQ(view.tasks.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(view.tasks[i].text, expected[i].text);
        EXPECT_EQ(view.tasks[i].help, expected[i].help);
        EXPECT_EQ(view.tasks[i].picture, module + expected[i].picture);
    }
    // Without a selected row the sheet and the deletion do nothing.
    ASSERT_TRUE(Done(console->RunTask(u"Редактирование свойств группы")));
    ASSERT_TRUE(Done(console->RunTask(u"Удаление группы")));
    EXPECT_EQ(Ui(*console).MessageBoxNow(), nullptr);
    // The one window left is the console's own. A property sheet opened by the first task would
    // make the count two, and the line before catches a message box from either task.
    EXPECT_EQ(Ui(*console).TopLevelWindows().size(), 1u);
}

// The wizard names the group, then gathers its clients in the chooser: one
// the configuration had (a user) and three made there, one of each address
// kind. Finish stores the group and the list shows it.
TEST_F(GroupsInConsole, TheWizardMakesAGroupWithClientsOfEveryKind)
{
    // A user client has no address, so both address values keep their defaults and the stored line
    // checked at the end reads "client alice 1 0 0".
    AddClient(clientUser, u"alice");
    auto console = OpenNode(kGroups);
    ASSERT_TRUE(console);
    auto& ui = Ui(*console);
    ASSERT_TRUE(Done(console->RunTask(u"Создание группы")));
    const HWND wizard = Dialog(*console, kWizard);
    ASSERT_TRUE(wizard);
    EXPECT_EQ(ui.WizardHeaderTitle(wizard), u"Создание группы");
    EXPECT_EQ(ui.WizardHeaderSubtitle(wizard), u"Введите название и описание новой группы");
    // On the first page there is nothing to go back to, so Back is disabled. Next is enabled even
    // though the name is still empty, because the name is checked only when Next is pressed.
    EXPECT_FALSE(ui.Enabled(ui.Find(wizard, ID_WIZBACK)));
    EXPECT_TRUE(ui.Enabled(ui.Find(wizard, ID_WIZNEXT)));

    // No name: the wizard says so and stays.
    ASSERT_TRUE(Done(ui.PressSheetButton(wizard, PSBTN_NEXT)));
    HWND box = ui.WaitForMessageBox();
    ASSERT_TRUE(box);
    EXPECT_EQ(ui.MessageBoxText(box), u"Введите название группы в поле \"Название группы\"");
    EXPECT_EQ(ui.MessageBoxCaption(box), u"");
    ASSERT_TRUE(Done(ui.AnswerMessageBox(box, IDOK)));
    // Page numbers count from 0, so this shows that the refused Next left the wizard on the name
    // page.
    EXPECT_EQ(ui.SheetCurrentPage(wizard), 0);

    ASSERT_TRUE(Done(ui.Type(ui.Find(wizard, IDC_NAME), u"Office")));
    // The typed \n ends up as \r\n in the stored description. The list turns each of the two
    // characters into a space, which is why the row checked after Finish has two spaces between
    // the words.
    ASSERT_TRUE(Done(ui.Type(ui.Find(wizard, IDC_DESCRIPTION), u"two\nlines")));
    ASSERT_TRUE(Done(ui.PressSheetButton(wizard, PSBTN_NEXT)));
    EXPECT_EQ(ui.SheetCurrentPage(wizard), 1);
    EXPECT_EQ(ui.WizardHeaderSubtitle(wizard), u"Добавьте клиентов в группу");
    EXPECT_TRUE(ui.Enabled(ui.Find(wizard, ID_WIZBACK)));
    EXPECT_TRUE(ui.Enabled(ui.Find(wizard, ID_WIZFINISH)));
    const HWND members = ui.Find(wizard, IDC_CLIENT_LIST);
    EXPECT_EQ(ui.ListHeaders(members), std::vector<std::u16string>{u"Имя клиента"});
    // The group does not exist yet and starts without members; the built-in client is not put in
    // by itself.
    EXPECT_TRUE(ui.ListRows(members).empty());

    ASSERT_TRUE(Done(ui.Click(ui.Find(wizard, IDC_ADD_CLIENTS))));
    const HWND chooser = Dialog(*console, kChooser);
    ASSERT_TRUE(chooser);
    const HWND clients = ui.Find(chooser, IDC_CLIENT_LIST);
    // The chooser lists the clients of the whole configuration, not those of the group being made,
    // so the built-in client appears beside alice.
    EXPECT_EQ(ui.ListColumn(clients), (std::vector<std::u16string>{u"Default client", u"alice"}));
    // One client to type into the dialog. A choice of 0 leaves the kind of address the dialog
    // starts with, otherwise it is the id of the button to click; each address pairs the id of a
    // field with its four numbers.
    struct NewClient {
        std::u16string name;
        int choice;
        std::vector<std::pair<int, IpFields>> addresses;
    };
    const NewClient made[] = {
        {u"host3", 0, {{IDC_ADDRESS, {127, 0, 0, 3}}}},
        {u"lan", IDC_SUBNET_CHOICE, {{IDC_SUBNET, {192, 168, 1, 0}}, {IDC_MASK, {255, 255, 255, 0}}}},
        {u"pool", IDC_RANGE, {{IDC_FIRST_ADDRESS, {10, 0, 0, 1}}, {IDC_LAST_ADDRESS, {10, 0, 0, 9}}}},
    };
    // The client dialog is opened anew for each entry and has to be gone before the next New
    // click, since Dialog finds it by a caption that is the same every time.
    for (const NewClient& client : made) {
        SCOPED_TRACE(platform::Narrow(client.name));
        ASSERT_TRUE(Done(ui.Click(ui.Find(chooser, IDC_NEW_CLIENT))));
        const HWND dialog = Dialog(*console, kClient);
        ASSERT_TRUE(dialog);
        // A new client starts as one address.
        EXPECT_EQ(ui.Checked(ui.Find(dialog, IDC_ONE_ADDRESS)), static_cast<UINT>(BST_CHECKED));
        // Which address fields are enabled follows the chosen kind: for one address the address
        // field is open and the mask is not. FillClient therefore clicks the kind before it enters
        // any address.
        EXPECT_TRUE(ui.Enabled(ui.Find(dialog, IDC_ADDRESS)));
        EXPECT_FALSE(ui.Enabled(ui.Find(dialog, IDC_MASK)));
        ASSERT_TRUE(FillClient(*console, dialog, client.name, client.choice, client.addresses));
        EXPECT_TRUE(ui.WaitUntilGone(dialog));
    }
    const auto listed = ui.ListRows(clients);
    EXPECT_EQ(ui.ListColumn(clients), (std::vector<std::u16string>{u"Default client", u"alice", u"host3", u"lan", u"pool"}));
    // Each new client was selected as it came; alice joins them.
    ASSERT_TRUE(Done(ui.SelectListItems(clients, {1, 2, 3, 4})));
    ASSERT_TRUE(Done(ui.Click(ui.Find(chooser, IDOK))));
    EXPECT_TRUE(ui.WaitUntilGone(chooser));
    // Rows 1 to 4 were selected and row 0, the built-in client, was left out, so exactly these
    // four reach the wizard's page.
    EXPECT_EQ(ui.ListColumn(members), (std::vector<std::u16string>{u"alice", u"host3", u"lan", u"pool"}));

    ASSERT_TRUE(Done(ui.PressSheetButton(wizard, PSBTN_FINISH)));
    EXPECT_TRUE(ui.WaitUntilGone(wizard));
    // Finish updates the list that is on display, with no need to select the node again.
    EXPECT_EQ(ResultRows(*console), (Rows{{u"Default group", u"Holds the default client"}, {u"Office", u"two  lines"}}));
    EXPECT_EQ(GroupDescription(u"Office"), u"two\r\nlines");
    EXPECT_EQ(Members(u"Office"), (std::vector<std::u16string>{u"alice", u"host3", u"lan", u"pool"}));
    const std::string stored = Snapshot();
    for (const char* line : {"client host3 2 2130706435 0", "client lan 3 3232235776 4294967040",
                             "client pool 4 167772161 167772169", "client alice 1 0 0"})
        EXPECT_NE(stored.find(line), std::string::npos) << line << "\n" << stored;
}

// The client dialog refuses what it cannot store and says why; the chooser
// refuses a name that is taken, exactly as written.
TEST_F(GroupsInConsole, TheClientDialogChecksNamesAndAddresses)
{
    AddClient(clientUser, u"alice");
    // Taken before the console opens, so that the comparison at the end covers everything the
    // chooser did in between.
    const std::string before = Snapshot();
    auto console = OpenNode(kGroups);
    ASSERT_TRUE(console);
    auto& ui = Ui(*console);
    ASSERT_TRUE(RunTaskOn(*console, u"Default group", u"Редактирование свойств группы"));
    const HWND sheet = Dialog(*console, kGroupSheet);
    ASSERT_TRUE(sheet);
    // Page 1 is the clients page, the second of the two. It is chosen before its button is looked
    // for.
    ASSERT_TRUE(Done(ui.ChoosePage(sheet, 1)));
    ASSERT_TRUE(Done(ui.Click(ui.Find(sheet, IDC_GROUP_ADD_CLIENTS))));
    const HWND chooser = Dialog(*console, kChooser);
    ASSERT_TRUE(chooser);

    const std::u16string kBadIp = u"Введите правильный IP адрес";
    // Each entry sets exactly one of the last three texts: the dialog refuses, or the chooser
    // refuses, or the client is listed. An empty text means that this outcome is not expected.
    struct Case {
        const char* what;
        std::u16string name;
        int choice;
        std::vector<std::pair<int, IpFields>> addresses;
        std::u16string dialogSays;   // the client dialog's refusal
        std::u16string chooserSays;  // the chooser's, after the dialog's OK
        std::u16string listed;       // the client that then appears
    };
    // std::nullopt stands for a number left blank. An address with no number at all is refused,
    // while 127.1 with two blanks is accepted. "alice" is taken but "ALICE" is not, since names
    // are compared with regard to case.
    const Case cases[] = {
        {"no name", u"", 0, {{IDC_ADDRESS, {1, 2, 3, 4}}}, u"Введите имя клиента в поле \"Имя клиента\"", u"", u""},
        {"a blank address", u"blank", 0, {}, kBadIp, u"", u""},
        {"a subnet with a blank mask", u"net", IDC_SUBNET_CHOICE, {{IDC_SUBNET, {10, 0, 0, 0}}}, kBadIp, u"", u""},
        {"a range without its end", u"range", IDC_RANGE, {{IDC_FIRST_ADDRESS, {10, 0, 0, 1}}}, kBadIp, u"", u""},
        {"the name of another client", u"alice", 0, {{IDC_ADDRESS, {1, 2, 3, 4}}}, u"",
         u"Клиент с именем \"alice\" уже существует", u""},
        {"the name in other letters", u"ALICE", 0, {{IDC_ADDRESS, {1, 2, 3, 4}}}, u"", u"", u"ALICE"},
        {"a partly filled address", u"part", 0, {{IDC_ADDRESS, {127, 1, std::nullopt, std::nullopt}}}, u"", u"",
         u"part"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Done(ui.Click(ui.Find(chooser, IDC_NEW_CLIENT))));
        const HWND dialog = Dialog(*console, kClient);
        ASSERT_TRUE(dialog);
        // For the entry without a name the box is left untouched, so the dialog is tested as it
        // opens. This is also why the steps are spelled out here instead of calling FillClient,
        // which types the name in every case.
        if (!c.name.empty()) {
            ASSERT_TRUE(Done(ui.Type(ui.Find(dialog, IDC_NAME), c.name)));
        }
        if (c.choice) {
            ASSERT_TRUE(Done(ui.Click(ui.Find(dialog, c.choice))));
        }
        for (const auto& [id, fields] : c.addresses) {
            ASSERT_TRUE(Done(ui.EnterIpAddress(ui.Find(dialog, id), fields)));
        }
        // What is said comes from the dialog, which stays for another try,
        // or, once it closed, from the chooser.
        const std::u16string said = MessageAfter(*console, dialog, IDOK);
        // MessageAfter returns an empty text when no box came up. An entry that should be accepted
        // has both refusals empty, so this line also proves that nothing was said.
        EXPECT_EQ(said, c.dialogSays.empty() ? c.chooserSays : c.dialogSays);
        // A refused dialog is still open and has to be cancelled here, or the next New click would
        // meet it. Nothing was added, so the checks of the chooser's list are skipped.
        if (!c.dialogSays.empty()) {
            EXPECT_TRUE(ui.Visible(dialog));
            ASSERT_TRUE(Done(ui.Click(ui.Find(dialog, IDCANCEL))));
            EXPECT_TRUE(ui.WaitUntilGone(dialog));
            continue;
        }
        EXPECT_TRUE(ui.WaitUntilGone(dialog));
        const auto names = ui.ListColumn(ui.Find(chooser, IDC_CLIENT_LIST));
        if (!c.listed.empty()) {
            EXPECT_NE(std::find(names.begin(), names.end(), c.listed), names.end());
        }
        // The count compares exact letters: the refused second "alice" would make it 2, while the
        // accepted "ALICE" does not change it.
        EXPECT_EQ(std::count(names.begin(), names.end(), u"alice"), 1);
    }
    // What the chooser made goes with the sheet's Cancel.
    ASSERT_TRUE(Done(ui.Click(ui.Find(chooser, IDCANCEL))));
    ASSERT_TRUE(Done(ui.PressSheetButton(sheet, PSBTN_CANCEL)));
    EXPECT_TRUE(ui.WaitUntilGone(sheet));
    // "ALICE" and "part" were both listed in the chooser, yet equal snapshots show that neither
    // reached the configuration.
    EXPECT_EQ(Snapshot(), before);
}

// A group's sheet: its name and description, its members; every change a
// person makes there, the chooser's too, is gone again with Cancel, and
// stored with OK.
TEST_F(GroupsInConsole, AGroupsSheetStoresWithOkAndForgetsWithCancel)
{
    const GUID alice = AddClient(clientUser, u"alice");
    const GUID host = AddClient(clientAddress, u"host3", Ip(127, 0, 0, 3));
    const GUID lan = AddClient(clientSubnet, u"lan", Ip(192, 168, 1, 0), Ip(255, 255, 255, 0));
    // Office gets host3 and lan but not alice, so that the test can remove one member, change
    // another and add a third.
    AddGroup(u"Office", u"staff", {host, lan});
    (void)alice;
    const std::string before = Snapshot();
    auto console = OpenNode(kGroups);
    ASSERT_TRUE(console);
    auto& ui = Ui(*console);

    // Cancel has to come first. It leaves the configuration as it was, so the second round finds
    // the same group, texts and members; after OK the group is called "Front office" and the
    // search for "Office" would fail.
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "OK" : "Cancel");
        ASSERT_TRUE(RunTaskOn(*console, u"Office", u"Редактирование свойств группы"));
        const HWND sheet = Dialog(*console, kGroupSheet);
        ASSERT_TRUE(sheet);
        EXPECT_EQ(ui.SheetPages(sheet), (std::vector<std::u16string>{u"Общие", u"Клиенты"}));
        // The sheet has no Apply button, which leaves OK as the button that stores the changes.
        EXPECT_EQ(ui.Find(sheet, ID_APPLY_NOW), nullptr);
        EXPECT_EQ(ui.Text(ui.Find(sheet, IDC_NAME)), u"Office");
        EXPECT_EQ(ui.Text(ui.Find(sheet, IDC_DESCRIPTION)), u"staff");
        ASSERT_TRUE(Done(ui.Type(ui.Find(sheet, IDC_NAME), u"Front office")));
        ASSERT_TRUE(Done(ui.Type(ui.Find(sheet, IDC_DESCRIPTION), u"desk\nstaff")));

        ASSERT_TRUE(Done(ui.ChoosePage(sheet, 1)));
        const HWND members = ui.Find(sheet, IDC_CLIENT_LIST);
        EXPECT_EQ(ui.ListColumn(members), (std::vector<std::u16string>{u"host3", u"lan"}));
        // Row 1 is lan, as the list just checked shows. It leaves the group only: the client
        // itself is not deleted.
        ASSERT_TRUE(Done(ui.ClickListItem(members, 1)));
        ASSERT_TRUE(Done(ui.Click(ui.Find(sheet, IDC_GROUP_REMOVE_CLIENT))));
        EXPECT_EQ(ui.ListColumn(members), std::vector<std::u16string>{u"host3"});

        // The chooser: host3 becomes 127.0.0.33; a new client; alice joins.
        ASSERT_TRUE(Done(ui.Click(ui.Find(sheet, IDC_GROUP_ADD_CLIENTS))));
        const HWND chooser = Dialog(*console, kChooser);
        ASSERT_TRUE(chooser);
        const HWND clients = ui.Find(chooser, IDC_CLIENT_LIST);
        const auto names = ui.ListColumn(clients);
        // The row is found by name, because the chooser lists clients from outside the group as
        // well and the position in the members list does not apply here.
        const int hostRow = static_cast<int>(std::find(names.begin(), names.end(), u"host3") - names.begin());
        ASSERT_TRUE(Done(ui.ClickListItem(clients, hostRow)));
        EXPECT_TRUE(ui.Enabled(ui.Find(chooser, IDC_PROPERTIES)));
        ASSERT_TRUE(Done(ui.Click(ui.Find(chooser, IDC_PROPERTIES))));
        const HWND dialog = Dialog(*console, kClient);
        ASSERT_TRUE(dialog);
        EXPECT_EQ(ui.Text(ui.Find(dialog, IDC_NAME)), u"host3");
        EXPECT_EQ(ui.IpFields(ui.Find(dialog, IDC_ADDRESS)), (IpFields{127, 0, 0, 3}));
        // This edits the client itself, not a copy for the group, so the members list shows it as
        // host33 once the chooser closes.
        ASSERT_TRUE(FillClient(*console, dialog, u"host33", 0, {{IDC_ADDRESS, {127, 0, 0, 33}}}));
        EXPECT_TRUE(ui.WaitUntilGone(dialog));
        ASSERT_TRUE(Done(ui.Click(ui.Find(chooser, IDC_NEW_CLIENT))));
        const HWND fresh = Dialog(*console, kClient);
        ASSERT_TRUE(FillClient(*console, fresh, u"printer", 0, {{IDC_ADDRESS, {192, 0, 2, 9}}}));
        EXPECT_TRUE(ui.WaitUntilGone(fresh));
        // The names are read again because host3 was renamed and printer was added, either of
        // which can move alice to another row.
        const auto now = ui.ListColumn(clients);
        const int aliceRow = static_cast<int>(std::find(now.begin(), now.end(), u"alice") - now.begin());
        // A plain click leaves alice as the only selected row. The new printer thus loses its
        // selection: it is stored as a client with OK but does not become a member.
        ASSERT_TRUE(Done(ui.ClickListItem(clients, aliceRow)));
        ASSERT_TRUE(Done(ui.Click(ui.Find(chooser, IDOK))));
        EXPECT_TRUE(ui.WaitUntilGone(chooser));
        EXPECT_EQ(ui.ListColumn(members), (std::vector<std::u16string>{u"alice", u"host33"}));

        ASSERT_TRUE(Done(ui.PressSheetButton(sheet, keep ? PSBTN_OK : PSBTN_CANCEL)));
        EXPECT_TRUE(ui.WaitUntilGone(sheet));
        if (!keep) {
            // The snapshot covers the clients too, so it shows that the rename to host33, the new
            // printer and the removal of lan were all dropped with the sheet.
            EXPECT_EQ(Snapshot(), before);
            EXPECT_EQ(ResultRows(*console), (Rows{{u"Default group", u"Holds the default client"}, {u"Office", u"staff"}}));
        }
    }
    // The service returns host33, the member that stayed, before alice, who was added later. The
    // sheet showed the same two by name, with alice first, so the two expected orders differ on
    // purpose.
    EXPECT_EQ(Members(u"Front office"), (std::vector<std::u16string>{u"host33", u"alice"}));
    EXPECT_EQ(GroupDescription(u"Front office"), u"desk\r\nstaff");
    const std::string after = Snapshot();
    EXPECT_NE(after.find("client host33 2 2130706465 0"), std::string::npos) << after;
    EXPECT_NE(after.find("client printer 2"), std::string::npos) << after;
    EXPECT_EQ(ResultRows(*console),
              (Rows{{u"Default group", u"Holds the default client"}, {u"Front office", u"desk  staff"}}));
}

// The default group's texts cannot be edited; its members can, and they are
// stored.
TEST_F(GroupsInConsole, TheDefaultGroupIsReadOnlyButItsMembersChange)
{
    AddClient(clientUser, u"alice");
    auto console = OpenNode(kGroups);
    ASSERT_TRUE(console);
    auto& ui = Ui(*console);
    ASSERT_TRUE(RunTaskOn(*console, u"Default group", u"Редактирование свойств группы"));
    const HWND sheet = Dialog(*console, kGroupSheet);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(ui.Text(ui.Find(sheet, IDC_NAME)), u"Default group");
    EXPECT_FALSE(ui.Enabled(ui.Find(sheet, IDC_NAME)));
    EXPECT_FALSE(ui.Enabled(ui.Find(sheet, IDC_DESCRIPTION)));
    ASSERT_TRUE(Done(ui.ChoosePage(sheet, 1)));
    ASSERT_TRUE(Done(ui.Click(ui.Find(sheet, IDC_GROUP_ADD_CLIENTS))));
    const HWND chooser = Dialog(*console, kChooser);
    ASSERT_TRUE(chooser);
    const HWND clients = ui.Find(chooser, IDC_CLIENT_LIST);
    // A user can be chosen, not edited here; two chosen cannot be edited either.
    ASSERT_TRUE(Done(ui.ClickListItem(clients, 1)));
    // Deleting and editing are enabled separately: a selected user can be deleted although its
    // properties cannot be opened.
    EXPECT_TRUE(ui.Enabled(ui.Find(chooser, IDC_DELETE_CLIENT)));
    EXPECT_FALSE(ui.Enabled(ui.Find(chooser, IDC_PROPERTIES)));
    // The default client is chosen again: it is a member already and stays once.
    ASSERT_TRUE(Done(ui.SelectListItems(clients, {0, 1})));
    ASSERT_TRUE(Done(ui.Click(ui.Find(chooser, IDOK))));
    EXPECT_TRUE(ui.WaitUntilGone(chooser));
    EXPECT_EQ(ui.ListColumn(ui.Find(sheet, IDC_CLIENT_LIST)),
              (std::vector<std::u16string>{u"Default client", u"alice"}));
    ASSERT_TRUE(Done(ui.PressSheetButton(sheet, PSBTN_OK)));
    EXPECT_TRUE(ui.WaitUntilGone(sheet));
    EXPECT_EQ(Members(u"Default group"), (std::vector<std::u16string>{u"Default client", u"alice"}));
    // OK stored the new member without touching the texts of the group, which were shown in
    // disabled boxes.
    EXPECT_EQ(GroupDescription(u"Default group"), u"Holds the default client");
}

// Deleting clients in the chooser: after the question, those that can go
// go; the built-in client cannot, the chooser says so, and it stays in its
// group.
TEST_F(GroupsInConsole, AClientThatCannotBeDeletedStaysInItsGroup)
{
    // The client "old" belongs to no group. It is the one that can be deleted, next to the
    // built-in one that cannot.
    AddClient(clientAddress, u"old", Ip(192, 0, 2, 1));
    auto console = OpenNode(kGroups);
    ASSERT_TRUE(console);
    auto& ui = Ui(*console);
    ASSERT_TRUE(RunTaskOn(*console, u"Default group", u"Редактирование свойств группы"));
    const HWND sheet = Dialog(*console, kGroupSheet);
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(Done(ui.ChoosePage(sheet, 1)));
    ASSERT_TRUE(Done(ui.Click(ui.Find(sheet, IDC_GROUP_ADD_CLIENTS))));
    const HWND chooser = Dialog(*console, kChooser);
    ASSERT_TRUE(chooser);
    const HWND clients = ui.Find(chooser, IDC_CLIENT_LIST);
    // An ASSERT, because the next line selects rows 0 and 1 by number and relies on these being
    // the two clients.
    ASSERT_EQ(ui.ListColumn(clients), (std::vector<std::u16string>{u"Default client", u"old"}));
    ASSERT_TRUE(Done(ui.SelectListItems(clients, {0, 1})));
    // No comes first and must leave both clients and their selection alone, since the round with
    // Yes clicks Delete without selecting anything again.
    for (const int answer : {IDNO, IDYES}) {
        ASSERT_TRUE(Done(ui.Click(ui.Find(chooser, IDC_DELETE_CLIENT))));
        const HWND question = ui.WaitForMessageBox();
        ASSERT_TRUE(question);
        EXPECT_EQ(ui.MessageBoxText(question), u"Вы уверены, что хотите удалить клиента?");
        // The low byte of the type holds the buttons and the icon, here 0x04 | 0x20 = 0x24. The
        // mask drops the bits for the default button, which this test does not check.
        EXPECT_EQ(ui.MessageBoxType(question) & 0xFFu, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION));
        ASSERT_TRUE(Done(ui.AnswerMessageBox(question, answer)));
    }
    const HWND refusal = ui.WaitForMessageBox();
    ASSERT_TRUE(refusal);
    EXPECT_EQ(ui.MessageBoxText(refusal), u"Невозможно удалить клиентов");
    ASSERT_TRUE(Done(ui.AnswerMessageBox(refusal, IDOK)));
    // The deletion is not all or nothing: "old" is gone although the built-in client selected with
    // it was refused.
    EXPECT_EQ(ui.ListColumn(clients), std::vector<std::u16string>{u"Default client"});
    ASSERT_TRUE(Done(ui.Click(ui.Find(chooser, IDCANCEL))));
    EXPECT_EQ(ui.ListColumn(ui.Find(sheet, IDC_CLIENT_LIST)), std::vector<std::u16string>{u"Default client"});
    ASSERT_TRUE(Done(ui.PressSheetButton(sheet, PSBTN_OK)));
    EXPECT_TRUE(ui.WaitUntilGone(sheet));
    EXPECT_EQ(Members(u"Default group"), std::vector<std::u16string>{u"Default client"});
    // The chooser was closed with Cancel, and still the deletion was stored with the sheet's OK.
    // Cancel in the chooser gives up the choice of members, not the changes made to the clients.
    EXPECT_EQ(Snapshot().find("client old"), std::string::npos);
}

// Deleting a group asks first; No keeps it; Yes removes it from the
// configuration and the list. The built-in group cannot be deleted.
TEST_F(GroupsInConsole, AGroupIsDeletedAfterTheQuestion)
{
    AddGroup(u"Office", u"", {});
    auto console = OpenNode(kGroups);
    ASSERT_TRUE(console);
    auto& ui = Ui(*console);
    struct Case {
        const char* what;
        std::u16string group;
        int answer;
        std::u16string refusal;
        bool gone;
    };
    // The order matters: No has to leave Office in place for the entry with Yes. The default group
    // gets the same question first and is refused only after Yes.
    const Case cases[] = {
        {"No", u"Office", IDNO, u"", false},
        {"Yes", u"Office", IDYES, u"", true},
        {"the default group", u"Default group", IDYES, u"Невозможно удалить группу", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The rows are read again for every entry, since a deletion changes which row a group is
        // in.
        const auto rows = ResultRows(*console);
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r[0] == c.group; });
        ASSERT_NE(row, rows.end());
        ASSERT_TRUE(Done(console->SelectResult(static_cast<int>(row - rows.begin()))));
        // The console's question: the task waits in it for the answer.
        ASSERT_TRUE(Done(console->RunTask(u"Удаление группы")));
        const HWND question = ui.WaitForMessageBox();
        ASSERT_TRUE(question);
        EXPECT_EQ(ui.MessageBoxText(question), u"Вы уверены, что хотите удалить группу?");
        EXPECT_EQ(ui.MessageBoxCaption(question), u"");
        // Here the whole type is compared, so the default button counts too: 0x04 | 0x20 | 0x100 =
        // 0x124, with No as the button that Enter would press.
        EXPECT_EQ(ui.MessageBoxType(question), static_cast<UINT>(MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2));
        ASSERT_TRUE(Done(ui.AnswerMessageBox(question, c.answer)));
        if (!c.refusal.empty()) {
            const HWND refusal = ui.WaitForMessageBox();
            ASSERT_TRUE(refusal);
            // The refusal must be a box of its own, not the answered question found a second time.
            EXPECT_NE(refusal, question);
            EXPECT_EQ(ui.MessageBoxText(refusal), c.refusal);
            EXPECT_EQ(ui.MessageBoxType(refusal), static_cast<UINT>(MB_OK));
            ASSERT_TRUE(Done(ui.AnswerMessageBox(refusal, IDOK)));
        }
        EXPECT_EQ(ui.MessageBoxNow(), nullptr);
        // GroupId returns GUID_NULL when no stored group has the name. This checks the service,
        // and the lines after it check the console's list, so a change in only one of them is
        // noticed.
        EXPECT_EQ(GroupId(c.group) == GUID_NULL, c.gone);
        const auto after = ResultRows(*console);
        EXPECT_EQ(std::any_of(after.begin(), after.end(), [&](const auto& r) { return r[0] == c.group; }), !c.gone);
    }
}

// A wizard finished while the console shows another node: that node's list
// stays as it is, and the groups' list shows the new group when it is
// shown again. Cancel of a wizard stores nothing, not even the clients its
// chooser made.
TEST_F(GroupsInConsole, AWizardChangesOnlyTheGroupsListAndCancelStoresNothing)
{
    const std::string before = Snapshot();
    auto console = OpenNode(kGroups);
    ASSERT_TRUE(console);
    auto& ui = Ui(*console);
    auto path = ProductPath();
    path.push_back(u"Политики");
    const HSCOPEITEM policies = console->Find(path);
    // Policies and groups are sibling nodes, so replacing the last name turns one path into the
    // other.
    path.back() = kGroups;
    const HSCOPEITEM groups = console->Find(path);
    ASSERT_TRUE(policies && groups);
    // Cancel comes first so that the snapshot can be compared with the untouched configuration.
    // Both rounds use the names "Later" and "late", which also shows that the cancelled round left
    // neither name taken.
    for (const bool finish : {false, true}) {
        SCOPED_TRACE(finish ? "Finish" : "Cancel");
        // The first round ends on the policies node, and the task belongs to the groups node, so
        // that node has to be selected again.
        ASSERT_TRUE(Done(console->Select(groups)));
        ASSERT_TRUE(Done(console->RunTask(u"Создание группы")));
        const HWND wizard = Dialog(*console, kWizard);
        ASSERT_TRUE(wizard);
        ASSERT_TRUE(Done(ui.Type(ui.Find(wizard, IDC_NAME), u"Later")));
        ASSERT_TRUE(Done(ui.PressSheetButton(wizard, PSBTN_NEXT)));
        ASSERT_TRUE(Done(ui.Click(ui.Find(wizard, IDC_ADD_CLIENTS))));
        const HWND chooser = Dialog(*console, kChooser);
        ASSERT_TRUE(Done(ui.Click(ui.Find(chooser, IDC_NEW_CLIENT))));
        const HWND client = Dialog(*console, kClient);
        ASSERT_TRUE(FillClient(*console, client, u"late", 0, {{IDC_ADDRESS, {192, 0, 2, 7}}}));
        // No row is clicked before OK: a new client is selected as soon as it is made, so "late"
        // goes into the group.
        ASSERT_TRUE(Done(ui.Click(ui.Find(chooser, IDOK))));
        EXPECT_EQ(ui.ListColumn(ui.Find(wizard, IDC_CLIENT_LIST)), std::vector<std::u16string>{u"late"});
        // The console moves to another node while the wizard is still open. The rows are read
        // after the move and before the wizard closes, so any change to them comes from the
        // wizard.
        ASSERT_TRUE(Done(console->Select(policies)));
        const auto shown = ResultRows(*console);
        ASSERT_TRUE(Done(ui.PressSheetButton(wizard, finish ? PSBTN_FINISH : PSBTN_CANCEL)));
        EXPECT_TRUE(ui.WaitUntilGone(wizard));
        EXPECT_EQ(ResultRows(*console), shown);
        if (!finish) {
            EXPECT_EQ(Snapshot(), before);
        }
    }
    // Selecting the node again lists the groups afresh. The description is empty because none was
    // typed in the wizard.
    ASSERT_TRUE(Done(console->Select(groups)));
    EXPECT_EQ(ResultRows(*console), (Rows{{u"Default group", u"Holds the default client"}, {u"Later", u""}}));
    EXPECT_EQ(Members(u"Later"), std::vector<std::u16string>{u"late"});
}

}  // namespace
}  // namespace consoletest
