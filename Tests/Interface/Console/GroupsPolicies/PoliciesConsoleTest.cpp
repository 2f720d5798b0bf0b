// Scanning policies in the console: the policies node with its taskpad, the
// create-policy wizard, a policy's sheet, the group chooser, the trusted
// server and object type dialogs, and the deletion of a policy, against the
// real service.
#include <gtest/gtest.h>

#include "ConsoleResources.h"
#include "GroupsPoliciesConsole.h"
#include "Platform/Base/Strings.h"

namespace consoletest {
namespace {

using Rows = std::vector<std::vector<std::u16string>>;
using Texts = std::vector<std::u16string>;

// These texts are how the tests find windows: kPolicies names the node for OpenNode, and the rest
// are captions passed to Dialog. They must match the snap-in letter for letter. The group
// chooser's caption is also the title of the policy sheet's second page, so a change to one of the
// two needs a look at the other.
const std::u16string kPolicies = u"Политики";
const std::u16string kWizard = u"Свойства Антивируса Vornel для ISA Server";
const std::u16string kPolicySheet = u"Свойства политики";
const std::u16string kGroupChooser = u"Группы";
const std::u16string kServer = u"Доверительный сервер";
const std::u16string kType = u"Тип объектов";

// A server as the configuration stores it: name|type|domain|address1|address2.
std::u16string ServerText(const std::u16string& name, int type, const std::u16string& domain, LONG first = 0,
                          LONG second = 0)
{
    // The casts to DWORD print an address as an unsigned number. Ip(255, 255, 0, 0) is negative as
    // a LONG, but its text here is 4294901760, while Ip(127, 0, 0, 2) gives 2130706434. The field
    // order has to agree with the text Servers() returns, because the tests compare whole strings.
    return name + u"|" + platform::Widen(std::to_string(type)) + u"|" + domain + u"|" +
           platform::Widen(std::to_string(static_cast<DWORD>(first))) + u"|" +
           platform::Widen(std::to_string(static_cast<DWORD>(second)));
}

// Adds the steps that several tests share: filling the server dialog and picking an object type.
// ChooseType works on any window that holds the given button, so the wizard and the sheet both use
// it. It asserts inside a void helper, which means a fatal failure leaves the helper alone and the
// calling test goes on to its next line.
class PoliciesInConsole : public GroupsPoliciesConsole {
protected:
    // Fills the trusted-server dialog (a radio button when `choice`, the
    // domain when given, the address controls) and presses OK; what the
    // dialog then says (empty when it closed).
    std::u16string FillServer(platform::mmc::ConsoleHost& console, HWND dialog, const std::u16string& name,
                              int choice, const std::u16string& domain,
                              const std::vector<std::pair<int, IpFields>>& addresses)
    {
        auto& ui = Ui(console);
        // The typed name has to replace what the field holds, since the dialog also opens on
        // existing servers: typing "home" over "origin" must give "home", which the sheet test
        // then looks for in the list.
        EXPECT_TRUE(Done(ui.Type(ui.Find(dialog, IDC_NAME), name)));
        // Zero keeps the radio button the dialog opened with: the domain name for a new server,
        // the stored kind for an existing one. The click has to come before the addresses are
        // entered, because the address control is disabled while the domain choice is active.
        if (choice) {
            EXPECT_TRUE(Done(ui.Click(ui.Find(dialog, choice))));
        }
        if (!domain.empty()) {
            EXPECT_TRUE(Done(ui.Type(ui.Find(dialog, IDC_DOMAIN), domain)));
        }
        // Controls that are not listed stay untouched, which is how a case leaves an address or a
        // mask blank. A field given as nullopt is the finer form, one blank part inside an
        // address.
        for (const auto& [id, fields] : addresses) EXPECT_TRUE(Done(ui.EnterIpAddress(ui.Find(dialog, id), fields)));
        // The text tells only what the dialog itself objected to. A server that the policy refuses
        // later, for a taken name, also returns an empty string here, so callers must check the
        // list as well.
        return MessageAfter(console, dialog, IDOK);
    }
    // Chooses an object type in its dialog by its position and presses OK.
    void ChooseType(platform::mmc::ConsoleHost& console, HWND page, int addButton, int position)
    {
        auto& ui = Ui(console);
        ASSERT_TRUE(Done(ui.Click(ui.Find(page, addButton))));
        const HWND dialog = Dialog(console, kType);
        ASSERT_TRUE(dialog);
        // The position counts from zero in the dialog's own order, not in the sorted order of the
        // page's list. In these tests the stored code is one higher: position 9 is "CAB package"
        // with code 10, and position 2 is "JPEG image" with code 3.
        ASSERT_TRUE(Done(ui.ChooseItem(ui.Find(dialog, IDC_TYPE_CHOICE), position)));
        ASSERT_TRUE(Done(ui.Click(ui.Find(dialog, IDOK))));
        // The page's list is read right after this helper returns, so the dialog has to be closed
        // by then.
        EXPECT_TRUE(ui.WaitUntilGone(dialog));
    }
};

// The wizard: a name (none is refused), the groups (one the policy has
// already is not added twice), trusted servers (a second one of the same
// name is dropped), skipped types; Finish stores the policy with the same
// servers and types for both protocols.
TEST_F(PoliciesInConsole, TheWizardMakesAPolicyWithGroupsServersAndTypes)
{
    // The group has to be stored before the chooser opens. It gives the chooser a second row,
    // "Office" at index 1 after "Default group", and that is the row the loop below clicks.
    AddGroup(u"Office", u"", {});
    auto console = OpenNode(kPolicies);
    ASSERT_TRUE(console);
    auto& ui = Ui(*console);
    const auto view = console->View();
    EXPECT_EQ(view.group, u"policies");
    EXPECT_EQ(view.title, u"Управление политиками для Антивируса Vornel");
    // This one asserts rather than expects, because the next checks index into the tasks and would
    // read past the end of a shorter list.
    ASSERT_EQ(view.tasks.size(), 3u);
    EXPECT_EQ(view.tasks[0].text, u"Создание политики");
    EXPECT_EQ(view.tasks[1].help, u"Нажмите здесь чтобы открыть окно свойств политики");
    EXPECT_EQ(view.tasks[2].text, u"Удаление политики");
    // A fresh root holds just the built-in policy, so a further row after Finish can only come
    // from the wizard.
    EXPECT_EQ(view.rows, (Rows{{u"Default policy", u"Scans everything for the default group"}}));

    ASSERT_TRUE(Done(console->RunTask(u"Создание политики")));
    const HWND wizard = Dialog(*console, kWizard);
    ASSERT_TRUE(wizard);
    EXPECT_EQ(ui.WizardHeaderTitle(wizard), u"Создание политики");
    EXPECT_EQ(ui.WizardHeaderSubtitle(wizard), u"Введите название и описание новой политики");
    // Next is pressed with the name still blank. The box must be answered before the wizard is
    // used again, and page 0 afterwards proves that Next was held back rather than merely
    // commented on.
    ASSERT_TRUE(Done(ui.PressSheetButton(wizard, PSBTN_NEXT)));
    HWND box = ui.WaitForMessageBox();
    ASSERT_TRUE(box);
    EXPECT_EQ(ui.MessageBoxText(box), u"Введите название политики в поле \"Название политики\"");
    ASSERT_TRUE(Done(ui.AnswerMessageBox(box, IDOK)));
    EXPECT_EQ(ui.SheetCurrentPage(wizard), 0);
    ASSERT_TRUE(Done(ui.Type(ui.Find(wizard, IDC_NAME), u"Trusted origin")));
    ASSERT_TRUE(Done(ui.Type(ui.Find(wizard, IDC_DESCRIPTION), u"for the office")));
    ASSERT_TRUE(Done(ui.PressSheetButton(wizard, PSBTN_NEXT)));

    // Groups.
    EXPECT_EQ(ui.WizardHeaderSubtitle(wizard), u"Добавьте группы, на которые будет распространяться политика");
    // A property sheet normally creates a page when it is first shown, so the list is looked up
    // after Next and not together with the wizard. The handle then serves both rounds below.
    const HWND groups = ui.Find(wizard, IDC_GROUP_LIST);
    EXPECT_EQ(ui.ListHeaders(groups), Texts{u"Название группы"});
    // Both rounds pick the same row. The first one puts "Office" in the list; the second must
    // leave the list at one entry and show no message, as a repeated group is dropped silently.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(Done(ui.Click(ui.Find(wizard, IDC_ADD_GROUP))));
        const HWND chooser = Dialog(*console, kGroupChooser);
        ASSERT_TRUE(chooser);
        // The chooser and the wizard page use the same control id for their lists. The parent
        // window passed to Find keeps them apart: this is the list of all stored groups, the other
        // holds the groups of the policy.
        const HWND all = ui.Find(chooser, IDC_GROUP_LIST);
        EXPECT_EQ(ui.ListColumn(all), (Texts{u"Default group", u"Office"}));
        ASSERT_TRUE(Done(ui.ClickListItem(all, 1)));
        ASSERT_TRUE(Done(ui.Click(ui.Find(chooser, IDOK))));
        EXPECT_TRUE(ui.WaitUntilGone(chooser));
        EXPECT_EQ(ui.MessageBoxNow(), nullptr);
        EXPECT_EQ(ui.ListColumn(groups), Texts{u"Office"});
    }
    ASSERT_TRUE(Done(ui.PressSheetButton(wizard, PSBTN_NEXT)));

    // Trusted servers.
    EXPECT_EQ(ui.WizardHeaderSubtitle(wizard),
              u"Добавьте доверительные сервера, для которых антивирусная проверка производиться не будет");
    const HWND servers = ui.Find(wizard, IDC_SERVER_LIST);
    struct Added {
        std::u16string name;
        int choice;
        std::vector<std::pair<int, IpFields>> addresses;
    };
    const Added added[] = {
        {u"origin", IDC_ONE_ADDRESS, {{IDC_ADDRESS, {127, 0, 0, 2}}}},
        {u"origin", IDC_ONE_ADDRESS, {{IDC_ADDRESS, {127, 0, 0, 9}}}},  // the name is taken: dropped
        {u"Lab", IDC_SUBNET_CHOICE, {{IDC_SUBNET, {10, 1, 0, 0}}, {IDC_MASK, {255, 255, 0, 0}}}},
    };
    for (const Added& server : added) {
        ASSERT_TRUE(Done(ui.Click(ui.Find(wizard, IDC_ADD_SERVER))));
        const HWND dialog = Dialog(*console, kServer);
        ASSERT_TRUE(dialog);
        // A new server starts as a domain name.
        EXPECT_EQ(ui.Checked(ui.Find(dialog, IDC_DOMAIN_CHOICE)), static_cast<UINT>(BST_CHECKED));
        // A disabled address control at the start is the reason each entry names a radio button:
        // FillServer clicks it before it enters the address.
        EXPECT_FALSE(ui.Enabled(ui.Find(dialog, IDC_ADDRESS)));
        // The empty answer holds for the dropped duplicate too. The dialog closes normally for all
        // three entries, and the difference shows only in the list checked after the loop.
        EXPECT_EQ(FillServer(*console, dialog, server.name, server.choice, u"", server.addresses), u"");
        EXPECT_TRUE(ui.WaitUntilGone(dialog));
    }
    EXPECT_EQ(ui.MessageBoxNow(), nullptr);
    // The page sorts by name, so "Lab" stands before "origin" although it was added later. Storage
    // keeps the order of adding, which is why the expected servers further down start with
    // "origin".
    EXPECT_EQ(ui.ListColumn(servers), (Texts{u"Lab", u"origin"}));
    ASSERT_TRUE(Done(ui.PressSheetButton(wizard, PSBTN_NEXT)));

    // Skipped types: the dialog offers the ten known types in their order.
    EXPECT_EQ(ui.WizardHeaderSubtitle(wizard),
              u"Добавьте типы объектов, для которых не будет производиться антивирусная проверка");
    // Finish is checked before a type is added: skipped types are optional, and the last page must
    // let the user finish with an empty list.
    EXPECT_TRUE(ui.Enabled(ui.Find(wizard, ID_WIZFINISH)));
    ASSERT_TRUE(Done(ui.Click(ui.Find(wizard, IDC_ADD_TYPE))));
    const HWND typeDialog = Dialog(*console, kType);
    ASSERT_TRUE(typeDialog);
    const HWND choice = ui.Find(typeDialog, IDC_TYPE_CHOICE);
    EXPECT_EQ(ui.ComboItems(choice),
              (Texts{u"GIF image", u"BMP image", u"JPEG image", u"PNG image", u"PDF document", u"Executable",
                     u"Office document", u"ZIP archive", u"RAR archive", u"CAB package"}));
    // The first item is selected from the start, so pressing OK without choosing adds "GIF image".
    // The test relies on this for its first type.
    EXPECT_EQ(ui.ComboSelection(choice), 0);
    EXPECT_EQ(ui.FocusOf(typeDialog), choice);
    ASSERT_TRUE(Done(ui.Click(ui.Find(typeDialog, IDOK))));
    EXPECT_TRUE(ui.WaitUntilGone(typeDialog));
    ChooseType(*console, wizard, IDC_ADD_TYPE, 9);
    ChooseType(*console, wizard, IDC_ADD_TYPE, 9);  // present already: nothing more
    EXPECT_EQ(ui.ListColumn(ui.Find(wizard, IDC_TYPE_LIST)), (Texts{u"CAB package", u"GIF image"}));

    ASSERT_TRUE(Done(ui.PressSheetButton(wizard, PSBTN_FINISH)));
    // The wait comes before the stored policy is read, so that the reads below see the result of
    // Finish and not the state before it.
    EXPECT_TRUE(ui.WaitUntilGone(wizard));
    EXPECT_EQ(ResultRows(*console), (Rows{{u"Default policy", u"Scans everything for the default group"},
                                    {u"Trusted origin", u"for the office"}}));
    EXPECT_EQ(PolicyGroups(u"Trusted origin"), Texts{u"Office"});
    // The expected texts are in the order of adding. For "origin" the second address is 0, as a
    // single address uses only the first of the two; for "Lab" the second one carries the mask.
    const Texts expectedServers{ServerText(u"origin", serverAddress, u"", Ip(127, 0, 0, 2)),
                                ServerText(u"Lab", serverSubnet, u"", Ip(10, 1, 0, 0), Ip(255, 255, 0, 0))};
    EXPECT_EQ(Servers(u"Trusted origin", true), expectedServers);
    // Each protocol has its own list in the service, so a correct HTTP list says nothing about the
    // FTP one. Both are read here, and the same goes for the types below.
    EXPECT_EQ(Servers(u"Trusted origin", false), expectedServers);
    EXPECT_EQ(Types(u"Trusted origin", true), (Texts{u"GIF image=1", u"CAB package=10"}));
    EXPECT_EQ(Types(u"Trusted origin", false), (Texts{u"GIF image=1", u"CAB package=10"}));
}

// A wizard finished with its name alone makes a policy with empty lists.
TEST_F(PoliciesInConsole, AWizardWithANameAloneMakesAnEmptyPolicy)
{
    auto console = OpenNode(kPolicies);
    ASSERT_TRUE(console);
    auto& ui = Ui(*console);
    ASSERT_TRUE(Done(console->RunTask(u"Создание политики")));
    const HWND wizard = Dialog(*console, kWizard);
    ASSERT_TRUE(wizard);
    ASSERT_TRUE(Done(ui.Type(ui.Find(wizard, IDC_NAME), u"Bare")));
    // Three presses lead from the name page through groups and servers to the types page, where
    // Finish is pressed. Every page after the first must let the user pass without an entry.
    for (int page = 0; page < 3; ++page) {
        ASSERT_TRUE(Done(ui.PressSheetButton(wizard, PSBTN_NEXT)));
    }
    ASSERT_TRUE(Done(ui.PressSheetButton(wizard, PSBTN_FINISH)));
    EXPECT_TRUE(ui.WaitUntilGone(wizard));
    // PolicyId gives GUID_NULL for a name that is not stored. This check comes first because empty
    // lists mean little unless the policy itself is there.
    EXPECT_NE(PolicyId(u"Bare"), GUID_NULL);
    EXPECT_TRUE(PolicyGroups(u"Bare").empty());
    EXPECT_TRUE(Servers(u"Bare", true).empty());
    EXPECT_TRUE(Types(u"Bare", false).empty());
}

// The trusted-server dialog refuses what it cannot store and says why.
TEST_F(PoliciesInConsole, TheTrustedServerDialogChecksItsFields)
{
    const GUID id = AddPolicy(u"Checked", {}, {}, {});
    (void)id;
    auto console = OpenNode(kPolicies);
    ASSERT_TRUE(console);
    auto& ui = Ui(*console);
    ASSERT_TRUE(RunTaskOn(*console, u"Checked", u"Редактирование свойств политики"));
    const HWND sheet = Dialog(*console, kPolicySheet);
    ASSERT_TRUE(sheet);
    // The page order is fixed here because ChoosePage takes an index: 1 is the groups page, 2 the
    // servers, 3 the object types. A page inserted in between would shift the numbers used in
    // these tests.
    EXPECT_EQ(ui.SheetPages(sheet), (Texts{u"Общие", u"Группы", u"Сервера", u"Типы объектов"}));
    ASSERT_TRUE(Done(ui.ChoosePage(sheet, 2)));
    const std::u16string kBadIp = u"Введите правильный IP адрес";
    struct Case {
        const char* what;
        std::u16string name;
        int choice;
        std::u16string domain;
        std::vector<std::pair<int, IpFields>> addresses;
        std::u16string says;
        std::u16string stored;  // the server stored after the sheet's OK ("" none)
    };
    // A blank control is refused, but a single blank part counts as zero: 255.255.255 with an
    // empty last field is stored as 255.255.255.0. "net" is used twice, first refused and then
    // accepted, so a cancelled attempt must not leave its name taken. An empty domain name is
    // accepted, unlike an empty address.
    const Case cases[] = {
        {"no name", u"", IDC_ONE_ADDRESS, u"", {{IDC_ADDRESS, {1, 2, 3, 4}}},
         u"Введите название сервера в поле \"Название сервера\"", u""},
        {"a blank address", u"blank", IDC_ONE_ADDRESS, u"", {}, kBadIp, u""},
        {"a subnet with an empty mask", u"net", IDC_SUBNET_CHOICE, u"", {{IDC_SUBNET, {10, 0, 0, 0}}}, kBadIp, u""},
        {"a mask without its last field", u"net", IDC_SUBNET_CHOICE, u"",
         {{IDC_SUBNET, {10, 0, 0, 0}}, {IDC_MASK, {255, 255, 255, std::nullopt}}}, u"",
         ServerText(u"net", serverSubnet, u"", Ip(10, 0, 0, 0), Ip(255, 255, 255, 0))},
        {"an empty domain name", u"anywhere", 0, u"", {}, u"", ServerText(u"anywhere", serverDomain, u"")},
        {"a domain name", u"site", 0, u"www.example.org", {}, u"", ServerText(u"site", serverDomain, u"www.example.org")},
        {"a range", u"pool", IDC_RANGE, u"", {{IDC_FIRST_ADDRESS, {10, 0, 0, 1}}, {IDC_LAST_ADDRESS, {10, 0, 0, 9}}},
         u"", ServerText(u"pool", serverRange, u"", Ip(10, 0, 0, 1), Ip(10, 0, 0, 9))},
    };
    // Gathers the accepted servers in the order of the cases, which is also the order of storage.
    // Since the policy starts with no servers, the final comparison would reveal a refused one
    // that was stored after all.
    Texts expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Done(ui.Click(ui.Find(sheet, IDC_ADD_SERVER))));
        const HWND dialog = Dialog(*console, kServer);
        ASSERT_TRUE(dialog);
        EXPECT_EQ(FillServer(*console, dialog, c.name, c.choice, c.domain, c.addresses), c.says);
        // After a refusal the dialog stays open with its fields, so the test must cancel it;
        // otherwise the wait below would fail. An accepted server has closed the dialog already.
        if (!c.says.empty()) {
            EXPECT_TRUE(ui.Visible(dialog));
            ASSERT_TRUE(Done(ui.Click(ui.Find(dialog, IDCANCEL))));
        }
        EXPECT_TRUE(ui.WaitUntilGone(dialog));
        if (!c.stored.empty()) expected.push_back(c.stored);
    }
    // The dialogs only change the sheet's data. The stored lists are therefore compared once,
    // after the sheet's own OK, and not within the loop.
    ASSERT_TRUE(Done(ui.PressSheetButton(sheet, PSBTN_OK)));
    EXPECT_TRUE(ui.WaitUntilGone(sheet));
    EXPECT_EQ(Servers(u"Checked", true), expected);
    EXPECT_EQ(Servers(u"Checked", false), expected);
}

// A policy's sheet: texts, groups, servers (their properties too) and types.
// Cancel forgets every change; OK stores them all, an empty name included.
// An edit the policy refuses (a name another server has) keeps the server
// as it was.
TEST_F(PoliciesInConsole, APolicysSheetStoresWithOkAndForgetsWithCancel)
{
    // "Office" belongs to the policy from the start and "Lab" does not. Selecting every row of the
    // chooser later therefore mixes one group already present with two new ones.
    const GUID office = AddGroup(u"Office", u"", {});
    AddGroup(u"Lab", u"", {});
    AddPolicy(u"Edited", {office}, {{u"origin", Ip(127, 0, 0, 2)}, {u"other", Ip(127, 0, 0, 6)}},
              {{u"GIF image", 1}, {u"ZIP archive", 8}});
    const std::string before = Snapshot();
    auto console = OpenNode(kPolicies);
    ASSERT_TRUE(console);
    auto& ui = Ui(*console);

    // Cancel has to come first. The OK round expects the original groups, servers and types again,
    // which holds only if Cancel stored nothing, and OK leaves the policy with an empty name, so
    // it could not be found as "Edited" afterwards.
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "OK" : "Cancel");
        ASSERT_TRUE(RunTaskOn(*console, u"Edited", u"Редактирование свойств политики"));
        const HWND sheet = Dialog(*console, kPolicySheet);
        ASSERT_TRUE(sheet);
        EXPECT_EQ(ui.Find(sheet, ID_APPLY_NOW), nullptr);
        EXPECT_TRUE(ui.Enabled(ui.Find(sheet, IDC_NAME)));
        // The backspace leaves the name empty, and after OK the policy is looked up under the
        // empty string. The line break in the description below appears in the one-line result row
        // as two spaces.
        ASSERT_TRUE(Done(ui.Type(ui.Find(sheet, IDC_NAME), u"\b")));
        ASSERT_TRUE(Done(ui.Type(ui.Find(sheet, IDC_DESCRIPTION), u"no\nname")));

        ASSERT_TRUE(Done(ui.ChoosePage(sheet, 1)));
        const HWND groups = ui.Find(sheet, IDC_GROUP_LIST);
        EXPECT_EQ(ui.ListColumn(groups), Texts{u"Office"});
        ASSERT_TRUE(Done(ui.Click(ui.Find(sheet, IDC_ADD_GROUP))));
        const HWND chooser = Dialog(*console, kGroupChooser);
        ASSERT_TRUE(chooser);
        ASSERT_TRUE(Done(ui.SelectListItems(ui.Find(chooser, IDC_GROUP_LIST), {0, 1, 2})));
        ASSERT_TRUE(Done(ui.Click(ui.Find(chooser, IDOK))));
        EXPECT_TRUE(ui.WaitUntilGone(chooser));
        EXPECT_EQ(ui.ListColumn(groups), (Texts{u"Default group", u"Lab", u"Office"}));
        // Rows 1 and 2 are "Lab" and "Office" in the sorted list. Removing one new and one
        // original member in a single step leaves "Default group", the only group stored after OK.
        ASSERT_TRUE(Done(ui.SelectListItems(groups, {1, 2})));
        ASSERT_TRUE(Done(ui.Click(ui.Find(sheet, IDC_REMOVE_GROUP))));
        EXPECT_EQ(ui.ListColumn(groups), Texts{u"Default group"});

        ASSERT_TRUE(Done(ui.ChoosePage(sheet, 2)));
        const HWND servers = ui.Find(sheet, IDC_SERVER_LIST);
        EXPECT_EQ(ui.ListColumn(servers), (Texts{u"origin", u"other"}));
        // "other" renamed to "origin": refused, and "other" stays as it was.
        ASSERT_TRUE(Done(ui.ClickListItem(servers, 1)));
        ASSERT_TRUE(Done(ui.Click(ui.Find(sheet, IDC_PROPERTIES))));
        HWND dialog = Dialog(*console, kServer);
        ASSERT_TRUE(dialog);
        EXPECT_EQ(ui.Text(ui.Find(dialog, IDC_NAME)), u"other");
        EXPECT_EQ(ui.Checked(ui.Find(dialog, IDC_ONE_ADDRESS)), static_cast<UINT>(BST_CHECKED));
        EXPECT_EQ(ui.IpFields(ui.Find(dialog, IDC_ADDRESS)), (IpFields{127, 0, 0, 6}));
        EXPECT_EQ(FillServer(*console, dialog, u"origin", 0, u"", {{IDC_ADDRESS, {127, 0, 0, 7}}}), u"");
        EXPECT_TRUE(ui.WaitUntilGone(dialog));
        EXPECT_EQ(ui.ListColumn(servers), (Texts{u"origin", u"other"}));
        // "origin" made a subnet: accepted.
        ASSERT_TRUE(Done(ui.ClickListItem(servers, 0)));
        ASSERT_TRUE(Done(ui.Click(ui.Find(sheet, IDC_PROPERTIES))));
        dialog = Dialog(*console, kServer);
        ASSERT_TRUE(dialog);
        // Changes the name, the kind and both addresses of one server at once. The free name
        // "home" is what lets this edit through where the previous one failed.
        EXPECT_EQ(FillServer(*console, dialog, u"home", IDC_SUBNET_CHOICE, u"",
                             {{IDC_SUBNET, {127, 0, 0, 0}}, {IDC_MASK, {255, 0, 0, 0}}}),
                  u"");
        EXPECT_TRUE(ui.WaitUntilGone(dialog));
        EXPECT_EQ(ui.ListColumn(servers), (Texts{u"home", u"other"}));

        ASSERT_TRUE(Done(ui.ChoosePage(sheet, 3)));
        const HWND types = ui.Find(sheet, IDC_TYPE_LIST);
        EXPECT_EQ(ui.ListColumn(types), (Texts{u"GIF image", u"ZIP archive"}));
        ASSERT_TRUE(Done(ui.ClickListItem(types, 0)));
        ASSERT_TRUE(Done(ui.Click(ui.Find(sheet, IDC_REMOVE_TYPE))));
        ChooseType(*console, sheet, IDC_ADD_TYPE, 2);
        EXPECT_EQ(ui.ListColumn(types), (Texts{u"JPEG image", u"ZIP archive"}));

        ASSERT_TRUE(Done(ui.PressSheetButton(sheet, keep ? PSBTN_OK : PSBTN_CANCEL)));
        EXPECT_TRUE(ui.WaitUntilGone(sheet));
        if (!keep) {
            // The snapshot covers all groups and policies, so it would also catch a change that
            // Cancel left somewhere other than in the edited policy.
            EXPECT_EQ(Snapshot(), before);
        }
    }
    EXPECT_EQ(PolicyGroups(u""), Texts{u"Default group"});
    // An accepted edit moves the server to the end: "origin" was stored before "other", but its
    // successor "home" comes after it. The types behave likewise, with the remaining ZIP archive
    // first and the added JPEG image behind it.
    const Texts servers{ServerText(u"other", serverAddress, u"", Ip(127, 0, 0, 6)),
                        ServerText(u"home", serverSubnet, u"", Ip(127, 0, 0, 0), Ip(255, 0, 0, 0))};
    EXPECT_EQ(Servers(u"", true), servers);
    EXPECT_EQ(Servers(u"", false), servers);
    EXPECT_EQ(Types(u"", true), (Texts{u"ZIP archive=8", u"JPEG image=3"}));
    EXPECT_EQ(Types(u"", false), (Texts{u"ZIP archive=8", u"JPEG image=3"}));
    EXPECT_EQ(ResultRows(*console),
              (Rows{{u"Default policy", u"Scans everything for the default group"}, {u"", u"no  name"}}));
}

// The default policy's texts cannot be edited; OK commits its list changes
// and leaves its name.
TEST_F(PoliciesInConsole, TheDefaultPolicyIsReadOnlyButItsListsChange)
{
    auto console = OpenNode(kPolicies);
    ASSERT_TRUE(console);
    auto& ui = Ui(*console);
    ASSERT_TRUE(RunTaskOn(*console, u"Default policy", u"Редактирование свойств политики"));
    const HWND sheet = Dialog(*console, kPolicySheet);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(ui.Text(ui.Find(sheet, IDC_NAME)), u"Default policy");
    EXPECT_FALSE(ui.Enabled(ui.Find(sheet, IDC_NAME)));
    EXPECT_FALSE(ui.Enabled(ui.Find(sheet, IDC_DESCRIPTION)));
    ASSERT_TRUE(Done(ui.ChoosePage(sheet, 3)));
    // Position 4 is "PDF document", stored with code 5. This one list change gives OK something to
    // commit while the text fields are disabled.
    ChooseType(*console, sheet, IDC_ADD_TYPE, 4);
    ASSERT_TRUE(Done(ui.PressSheetButton(sheet, PSBTN_OK)));
    EXPECT_TRUE(ui.WaitUntilGone(sheet));
    EXPECT_EQ(Types(u"Default policy", true), Texts{u"PDF document=5"});
    EXPECT_EQ(Types(u"Default policy", false), Texts{u"PDF document=5"});
    EXPECT_EQ(ResultRows(*console), (Rows{{u"Default policy", u"Scans everything for the default group"}}));
}

// Deleting a policy asks first; No keeps it, Yes removes it; the built-in
// policy cannot be deleted and the console says so.
TEST_F(PoliciesInConsole, APolicyIsDeletedAfterTheQuestion)
{
    AddPolicy(u"Doomed", {}, {}, {});
    auto console = OpenNode(kPolicies);
    ASSERT_TRUE(console);
    auto& ui = Ui(*console);
    struct Case {
        const char* what;
        std::u16string policy;
        int answer;
        std::u16string refusal;
        bool gone;
    };
    // The order matters: "No" must leave "Doomed" in place for the "Yes" case to delete. The last
    // case also answers Yes, so the refusal comes after the question and not in its place.
    const Case cases[] = {
        {"No", u"Doomed", IDNO, u"", false},
        {"Yes", u"Doomed", IDYES, u"", true},
        {"the default policy", u"Default policy", IDYES, u"Невозможно удалить политику", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(RunTaskOn(*console, c.policy, u"Удаление политики"));
        const HWND question = ui.WaitForMessageBox();
        ASSERT_TRUE(question);
        EXPECT_EQ(ui.MessageBoxText(question), u"Вы уверены, что хотите удалить политику?");
        // The second button as the default means that pressing Enter without reading answers No
        // and keeps the policy.
        EXPECT_EQ(ui.MessageBoxType(question), static_cast<UINT>(MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2));
        ASSERT_TRUE(Done(ui.AnswerMessageBox(question, c.answer)));
        // Only the built-in policy brings a second box. It has to be answered before the result
        // list is read and the next case begins.
        if (!c.refusal.empty()) {
            const HWND refusal = ui.WaitForMessageBox();
            ASSERT_TRUE(refusal);
            EXPECT_EQ(ui.MessageBoxText(refusal), c.refusal);
            ASSERT_TRUE(Done(ui.AnswerMessageBox(refusal, IDOK)));
        }
        // The result is checked twice, in the service by the id and in the console by the row's
        // name, so a deletion that forgets to refresh the list, or a row that vanishes without a
        // deletion, fails the test.
        EXPECT_EQ(PolicyId(c.policy) == GUID_NULL, c.gone);
        const auto rows = ResultRows(*console);
        EXPECT_EQ(std::any_of(rows.begin(), rows.end(), [&](const auto& r) { return r[0] == c.policy; }), !c.gone);
    }
}

}  // namespace
}  // namespace consoletest
