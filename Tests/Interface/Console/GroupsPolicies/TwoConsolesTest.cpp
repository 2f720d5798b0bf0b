// Two consoles editing the same group and the same policy at once: the
// second OK keeps what the first stored and adds its own changes.
#include <gtest/gtest.h>

#include "ConsoleResources.h"
#include "GroupsPoliciesConsole.h"

namespace consoletest {
namespace {

using Texts = std::vector<std::u16string>;
using TwoConsoles = GroupsPoliciesConsole;

// Each pass opens both sheets before either is stored, so the second sheet still holds the old
// name when its OK is pressed. The record must end with the first sheet's name, the second's
// description and an emptied list.
TEST_F(TwoConsoles, TheSecondOkKeepsTheFirstOnesChanges)
{
    const GUID host = AddClient(clientAddress, u"host3", Ip(127, 0, 0, 3));
    const GUID alice = AddClient(clientUser, u"alice");
    // The group gets exactly one member, so removing row 0 later leaves it empty.
    const GUID office = AddGroup(u"Office", u"staff", {host});
    // The policy starts with one server in one of its two lists; after that row is removed, both
    // Servers queries must come back empty.
    AddPolicy(u"Shared", {office}, {{u"origin", Ip(127, 0, 0, 2)}}, {});
    (void)alice;

    // The node is also what the steps below test to choose between the group's controls and the
    // policy's.
    struct Case {
        const char* what;
        std::u16string node;
        std::u16string record;
        std::u16string task;
        std::u16string sheet;
    };
    const Case cases[] = {
        {"a group", u"Группы", u"Office", u"Редактирование свойств группы", u"Свойства группы"},
        {"a policy", u"Политики", u"Shared", u"Редактирование свойств политики", u"Свойства политики"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto first = OpenNode(c.node);
        auto second = OpenNode(c.node);
        ASSERT_TRUE(first && second);
        ASSERT_TRUE(RunTaskOn(*first, c.record, c.task));
        // Taken before the second task runs, because the search for the second sheet tells the two
        // apart only by this handle.
        const HWND firstSheet = Dialog(*first, c.sheet);
        ASSERT_TRUE(RunTaskOn(*second, c.record, c.task));
        // Both sheets have the same caption: the second is the newer window.
        const HWND secondSheet = Ui(*second).WaitForWindow(
            [&](HWND w) { return w != firstSheet && Ui(*second).Text(w) == c.sheet; });
        ASSERT_TRUE(firstSheet && secondSheet);
        // One driver serves both sheets from here on; the window handle passed in decides which
        // sheet is meant.
        auto& ui = Ui(*first);

        // The first renames and stores.
        ASSERT_TRUE(Done(ui.Type(ui.Find(firstSheet, IDC_NAME), c.record + u" 2")));
        ASSERT_TRUE(Done(ui.PressSheetButton(firstSheet, PSBTN_OK)));
        // Waiting for the sheet to close puts the first store ahead of the second OK.
        EXPECT_TRUE(ui.WaitUntilGone(firstSheet));

        // The second, opened before, describes and changes a list.
        ASSERT_TRUE(Done(ui.Type(ui.Find(secondSheet, IDC_DESCRIPTION), u"described twice")));
        // A property sheet creates a page's controls when the page is first shown, so the page is
        // chosen before its list is looked up. The list is on page 1 for a group and page 2 for a
        // policy, counted from 0.
        ASSERT_TRUE(Done(ui.ChoosePage(secondSheet, c.node == u"Группы" ? 1 : 2)));
        const int list = c.node == u"Группы" ? IDC_CLIENT_LIST : IDC_SERVER_LIST;
        // The remove button works on the selected row, so the click on row 0 comes first.
        ASSERT_TRUE(Done(ui.ClickListItem(ui.Find(secondSheet, list), 0)));
        ASSERT_TRUE(Done(ui.Click(ui.Find(secondSheet, c.node == u"Группы" ? IDC_GROUP_REMOVE_CLIENT : IDC_REMOVE_SERVER))));
        ASSERT_TRUE(Done(ui.PressSheetButton(secondSheet, PSBTN_OK)));
        EXPECT_TRUE(ui.WaitUntilGone(secondSheet));

        const std::string stored = Snapshot();
        if (c.node == u"Группы") {
            // Looking the group up as "Office 2" also checks that the second OK did not write the
            // old name back.
            EXPECT_EQ(GroupDescription(u"Office 2"), u"described twice") << stored;
            EXPECT_TRUE(Members(u"Office 2").empty()) << stored;
        } else {
            // One search covers both edits: "Shared 2" comes from the first sheet and "described
            // twice" from the second.
            EXPECT_NE(stored.find("policy Shared 2 / described twice:"), std::string::npos) << stored;
            EXPECT_TRUE(Servers(u"Shared 2", true).empty()) << stored;
            EXPECT_TRUE(Servers(u"Shared 2", false).empty()) << stored;
        }
        // The second console shows what is stored now.
        const auto rows = ResultRows(*second);
        // The size is tested first so that r[1] exists; for the policy the row looked for is
        // {"Shared 2", "described twice"}.
        EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const auto& r) {
            return r.size() == 2 && r[0] == c.record + u" 2" && r[1] == u"described twice";
        }));
    }
}

// A sheet applied after another console deleted its group: the group is
// not brought back, and both consoles go on.
TEST_F(TwoConsoles, ASheetOfADeletedGroupDoesNotBringItBack)
{
    const GUID host = AddClient(clientAddress, u"host3", Ip(127, 0, 0, 3));
    // The one member gives the sheet a row to remove after the group is gone.
    AddGroup(u"Gone", u"", {host});
    auto editing = OpenNode(u"Группы");
    auto deleting = OpenNode(u"Группы");
    ASSERT_TRUE(editing && deleting);
    ASSERT_TRUE(RunTaskOn(*editing, u"Gone", u"Редактирование свойств группы"));
    const HWND sheet = Dialog(*editing, u"Свойства группы");
    ASSERT_TRUE(sheet);
    auto& ui = Ui(*editing);

    ASSERT_TRUE(RunTaskOn(*deleting, u"Gone", u"Удаление группы"));
    // The question comes from the deleting console but is awaited and answered through the editing
    // console's driver.
    const HWND question = ui.WaitForMessageBox();
    ASSERT_TRUE(question);
    ASSERT_TRUE(Done(ui.AnswerMessageBox(question, IDYES)));
    // A name that is not stored gives GUID_NULL. The test stops here if the group still exists, as
    // the stale OK would then prove nothing.
    ASSERT_EQ(GroupId(u"Gone"), GUID_NULL);

    // Both the name and the member list are changed, so the OK has edits of both kinds to apply to
    // the missing group.
    ASSERT_TRUE(Done(ui.Type(ui.Find(sheet, IDC_NAME), u"Back again")));
    ASSERT_TRUE(Done(ui.ChoosePage(sheet, 1)));
    ASSERT_TRUE(Done(ui.ClickListItem(ui.Find(sheet, IDC_CLIENT_LIST), 0)));
    ASSERT_TRUE(Done(ui.Click(ui.Find(sheet, IDC_GROUP_REMOVE_CLIENT))));
    ASSERT_TRUE(Done(ui.PressSheetButton(sheet, PSBTN_OK)));
    EXPECT_TRUE(ui.WaitUntilGone(sheet));
    // The group could return under its old name or under the one just typed, so both are looked
    // up.
    EXPECT_EQ(GroupId(u"Gone"), GUID_NULL);
    EXPECT_EQ(GroupId(u"Back again"), GUID_NULL);
    EXPECT_EQ(Snapshot().find("group Gone"), std::string::npos);
    // Both consoles still answer.
    EXPECT_TRUE(Done(editing->RunTask(u"Создание группы")));
    const HWND wizard = Dialog(*editing, u"Свойства Антивируса Vornel для ISA Server");
    ASSERT_TRUE(wizard);
    // Cancelled, so that opening the wizard adds no group before the rows are counted.
    ASSERT_TRUE(Done(ui.PressSheetButton(wizard, PSBTN_CANCEL)));
    EXPECT_TRUE(ui.WaitUntilGone(wizard));
    const auto rows = ResultRows(*deleting);
    // The expected count is one, not zero, although the only group this test added has been
    // deleted.
    EXPECT_EQ(rows.size(), 1u);
}

}  // namespace
}  // namespace consoletest
