/*
 * Gives the console tests two ways to the same configuration: helpers that drive the console's
 * windows, and direct calls to the service that seed and read what is stored. SetUp gets the
 * configuration manager from the watchdog, and Stored asks it for the object behind each read or
 * write. The Add methods work on a write object and end with commitObject, while the readers copy
 * the service's arrays and free them through TakeArray. Snapshot joins the readers into one text,
 * so a test can compare the whole configuration before and after.
 */
#include "GroupsPoliciesConsole.h"

#include <algorithm>
#include <sstream>

#include "Interfaces/Watchdog.h"
#include "Platform/Base/Strings.h"

namespace consoletest {
namespace {

// A null BSTR is read as empty. The length comes from SysStringLen, not from a search for a
// terminator.
std::u16string Text(BSTR text) { return text ? std::u16string(text, SysStringLen(text)) : std::u16string(); }

// Copies an array the configuration server handed out and frees it with its strings.
template <class Record, class Copy>
auto TakeArray(Record* block, LONG count, Copy copy)
{
    // All records are copied before any string is freed, so copy must return values that own their
    // text. A null block gives an empty result whatever the count says.
    std::vector<decltype(copy(*block))> copies;
    for (LONG i = 0; block && i < count; ++i) copies.push_back(copy(block[i]));
    for (LONG i = 0; block && i < count; ++i) {
        // The record types do not have the same strings. The requires test picks at compile time
        // the fields a type has: a server's domainName is freed, and a type without one compiles
        // without that line.
        if constexpr (requires { block[i].description; }) SysFreeString(block[i].description);
        if constexpr (requires { block[i].domainName; }) SysFreeString(block[i].domainName);
        SysFreeString(block[i].name);
    }
    CoTaskMemFree(block);
    return copies;
}

// The parts that groups and policies have in common, held in strings of its own, so it outlives
// the service's array.
struct Named {
    GUID id{};
    std::u16string name;
    std::u16string description;
};
Named CopyNamed(const auto& record) { return {record.id, Text(record.name), Text(record.description)}; }

std::string Narrow(const std::u16string& text) { return platform::Narrow(text); }

}  // namespace

::testing::AssertionResult Done(const platform::ui::DriverResult& result)
{
    // Keeps the driver's error text, so a failed ASSERT_TRUE(Done(...)) prints the reason and not
    // just false.
    if (result) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << result.error;
}

void GroupsPoliciesConsole::SetUp()
{
    ConsoleSystem::SetUp();
    // A failed ASSERT in the base only returns from the base's SetUp, so the failure has to be
    // asked for here before going on to the service.
    if (HasFatalFailure()) return;
    ASSERT_EQ(watchdog_.CoCreateInstance(CLSID_Watchdog, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
    ASSERT_EQ(watchdog_->requestCfgMgr(&cfg_), S_OK);
}

void GroupsPoliciesConsole::TearDown()
{
    // Released in the reverse order of SetUp, the manager before the watchdog it came from, and
    // both before the base takes down its part.
    cfg_.Release();
    watchdog_.Release();
    ConsoleSystem::TearDown();
}

std::unique_ptr<platform::mmc::ConsoleHost> GroupsPoliciesConsole::OpenNode(const std::u16string& name)
{
    auto console = StartConsole();
    if (!console) return console;
    auto path = ProductPath();
    path.push_back(name);
    // A null return means that the console did not start. If only the node failed to open, the
    // failure is recorded and the console is still returned.
    const platform::ui::DriverResult opened = console->Open(path);
    EXPECT_TRUE(opened) << opened.error;
    return console;
}

std::vector<std::vector<std::u16string>> GroupsPoliciesConsole::ResultRows(platform::mmc::ConsoleHost& console)
{
    return console.View().rows;
}

::testing::AssertionResult GroupsPoliciesConsole::RunTaskOn(platform::mmc::ConsoleHost& console,
                                                            const std::u16string& name, const std::u16string& task)
{
    const auto rows = ResultRows(console);
    // Looks for the first row whose first column is exactly the name; the check for an empty row
    // guards r[0]. The distance from the start is the row number that SelectResult takes, and the
    // task then runs on that selection.
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return !r.empty() && r[0] == name; });
    if (row == rows.end()) return ::testing::AssertionFailure() << "no row " << Narrow(name);
    const auto selected = console.SelectResult(static_cast<int>(row - rows.begin()));
    if (!selected) return ::testing::AssertionFailure() << selected.error;
    return Done(console.RunTask(task));
}

template <class I>
CComPtr<I> GroupsPoliciesConsole::Stored(RequestTypeT type)
{
    // The type says whether the object is for reading or for writing. The result is null if the
    // object was not handed out or does not offer the interface I.
    CComPtr<IUnknown> object;
    CComPtr<I> typed;
    EXPECT_EQ(cfg_->requestObject(PSS_GroupsPolicies, type, &object), S_OK);
    if (object) object.QueryInterface(&typed);
    return typed;
}

// Asks for a new object on every call, so a test does not read through one it got before the
// console stored its changes.
CComPtr<IGroups> GroupsPoliciesConsole::StoredGroups() { return Stored<IGroups>(requestRead); }
CComPtr<IPolicies> GroupsPoliciesConsole::StoredPolicies() { return Stored<IPolicies>(requestRead); }

GUID GroupsPoliciesConsole::GroupId(const std::u16string& name)
{
    LONG count = 0;
    GroupInfoT* block = nullptr;
    // The temporary pointer from StoredGroups lives to the end of this statement, long enough for
    // the call. The array belongs to the caller and is freed by TakeArray.
    EXPECT_EQ(StoredGroups()->getGroups(&count, &block), S_OK);
    for (const Named& group : TakeArray(block, count, [](const GroupInfoT& g) { return CopyNamed(g); }))
        if (group.name == name) return group.id;
    // GUID_NULL means that no group has this exact name; the deletion test uses it to tell that a
    // group is gone.
    return GUID_NULL;
}

GUID GroupsPoliciesConsole::PolicyId(const std::u16string& name)
{
    LONG count = 0;
    PolicyInfoT* block = nullptr;
    EXPECT_EQ(StoredPolicies()->getPolicies(&count, &block), S_OK);
    for (const Named& policy : TakeArray(block, count, [](const PolicyInfoT& p) { return CopyNamed(p); }))
        if (policy.name == name) return policy.id;
    return GUID_NULL;
}

std::u16string GroupsPoliciesConsole::GroupDescription(const std::u16string& name)
{
    GroupInfoT info{};
    // The marker keeps a failed lookup apart from a group whose description is empty.
    if (FAILED(StoredGroups()->getGroupInfo(GroupId(name), &info))) return u"<none>";
    const std::u16string description = Text(info.description);
    SysFreeString(info.name);
    SysFreeString(info.description);
    return description;
}

std::vector<std::u16string> GroupsPoliciesConsole::Members(const std::u16string& group)
{
    LONG count = 0;
    ClientInfoT* block = nullptr;
    EXPECT_EQ(StoredGroups()->getGroupClients(GroupId(group), &count, &block), S_OK);
    // The names keep the order in which the service returns them, which need not be the order the
    // console shows.
    return TakeArray(block, count, [](const ClientInfoT& c) { return Text(c.name); });
}

std::vector<std::u16string> GroupsPoliciesConsole::PolicyGroups(const std::u16string& policy)
{
    LONG count = 0;
    GUID* ids = nullptr;
    EXPECT_EQ(StoredPolicies()->getPolicyGroups(PolicyId(policy), &count, &ids), S_OK);
    std::vector<std::u16string> names;
    LONG groups = 0;
    GroupInfoT* block = nullptr;
    EXPECT_EQ(StoredGroups()->getGroups(&groups, &block), S_OK);
    // The policy holds only the ids of its groups, so the names are looked up in the full list.
    // The result follows the order of the ids, and an id without a group adds nothing.
    const auto all = TakeArray(block, groups, [](const GroupInfoT& g) { return CopyNamed(g); });
    for (LONG i = 0; ids && i < count; ++i)
        for (const Named& group : all)
            if (group.id == ids[i]) names.push_back(group.name);
    // GUIDs own no strings, so freeing the block is enough and TakeArray is not needed.
    CoTaskMemFree(ids);
    return names;
}

std::vector<std::u16string> GroupsPoliciesConsole::Servers(const std::u16string& policy, bool http)
{
    LONG count = 0;
    ServerInfoT* block = nullptr;
    const auto stored = StoredPolicies();
    const GUID id = PolicyId(policy);
    EXPECT_EQ(http ? stored->getHttpServers(id, &count, &block) : stored->getFtpServers(id, &count, &block), S_OK);
    return TakeArray(block, count, [](const ServerInfoT& s) {
        std::u16string text = Text(s.name) + u"|" + platform::Widen(std::to_string(s.type)) + u"|" +
                              Text(s.domainName) + u"|" + platform::Widen(std::to_string(static_cast<DWORD>(s.address1))) +
                              u"|" + platform::Widen(std::to_string(static_cast<DWORD>(s.address2)));
        return text;
    });
}

std::vector<std::u16string> GroupsPoliciesConsole::Types(const std::u16string& policy, bool http)
{
    LONG count = 0;
    ObjectTypeInfoT* block = nullptr;
    const auto stored = StoredPolicies();
    const GUID id = PolicyId(policy);
    EXPECT_EQ(http ? stored->getHttpObjectTypes(id, &count, &block) : stored->getFtpObjectTypes(id, &count, &block),
              S_OK);
    return TakeArray(block, count,
                     [](const ObjectTypeInfoT& t) { return Text(t.name) + u"=" + platform::Widen(std::to_string(t.type)); });
}

std::string GroupsPoliciesConsole::Snapshot()
{
    // Writes one line for each client, group and policy, in the service's order. Equal texts
    // therefore mean equal content in equal order, and tests also search the text for single
    // client lines.
    std::ostringstream text;
    const auto groups = StoredGroups();
    LONG count = 0;
    ClientInfoT* clients = nullptr;
    EXPECT_EQ(groups->getClients(&count, &clients), S_OK);
    for (const std::string& line : TakeArray(clients, count, [](const ClientInfoT& c) {
             return "client " + Narrow(Text(c.name)) + " " + std::to_string(c.type) + " " +
                    std::to_string(static_cast<DWORD>(c.address1)) + " " + std::to_string(static_cast<DWORD>(c.address2));
         }))
        text << line << "\n";
    GroupInfoT* groupBlock = nullptr;
    EXPECT_EQ(groups->getGroups(&count, &groupBlock), S_OK);
    for (const Named& group : TakeArray(groupBlock, count, [](const GroupInfoT& g) { return CopyNamed(g); })) {
        text << "group " << Narrow(group.name) << " / " << Narrow(group.description) << ":";
        for (const auto& member : Members(group.name)) text << " " << Narrow(member);
        text << "\n";
    }
    PolicyInfoT* policyBlock = nullptr;
    EXPECT_EQ(StoredPolicies()->getPolicies(&count, &policyBlock), S_OK);
    for (const Named& policy : TakeArray(policyBlock, count, [](const PolicyInfoT& p) { return CopyNamed(p); })) {
        text << "policy " << Narrow(policy.name) << " / " << Narrow(policy.description) << ":";
        for (const auto& group : PolicyGroups(policy.name)) text << " group " << Narrow(group);
        // FTP comes before HTTP, and each entry carries its protocol as a prefix, so the same
        // server in the other list gives a different text.
        for (const bool http : {false, true}) {
            for (const auto& server : Servers(policy.name, http)) text << (http ? " http " : " ftp ") << Narrow(server);
            for (const auto& type : Types(policy.name, http)) text << (http ? " http " : " ftp ") << Narrow(type);
        }
        text << "\n";
    }
    return text.str();
}

GUID GroupsPoliciesConsole::AddClient(ClientTypeT type, const std::u16string& name, LONG first, LONG second)
{
    const auto groups = Stored<IGroups>(requestWrite);
    ClientInfoT client{};
    // The service makes the client and its id first; setClientInfo then fills in the record that
    // carries this id.
    EXPECT_EQ(groups->createClient(&client.id), S_OK);
    client.type = type;
    client.name = SysAllocString(name.c_str());
    client.description = SysAllocString(u"");
    client.address1 = first;
    client.address2 = second;
    EXPECT_EQ(groups->setClientInfo(client), S_OK);
    // The strings stay the caller's after setClientInfo and are freed here.
    SysFreeString(client.name);
    SysFreeString(client.description);
    // The changes were made on the write object; the commit hands it back to the manager to be
    // stored.
    EXPECT_EQ(cfg_->commitObject(groups), S_OK);
    return client.id;
}

GUID GroupsPoliciesConsole::AddGroup(const std::u16string& name, const std::u16string& description,
                                     const std::vector<GUID>& members)
{
    const auto groups = Stored<IGroups>(requestWrite);
    GroupInfoT group{};
    EXPECT_EQ(groups->createGroup(&group.id), S_OK);
    group.name = SysAllocString(name.c_str());
    group.description = SysAllocString(description.c_str());
    EXPECT_EQ(groups->setGroupInfo(group), S_OK);
    SysFreeString(group.name);
    SysFreeString(group.description);
    // Members are added by id after the group has been created, with ids that AddClient returned
    // from its own commits.
    for (const GUID& member : members) EXPECT_EQ(groups->addClientToGroup(group.id, member), S_OK);
    EXPECT_EQ(cfg_->commitObject(groups), S_OK);
    return group.id;
}

GUID GroupsPoliciesConsole::AddPolicy(const std::u16string& name, const std::vector<GUID>& groups,
                                      const std::vector<std::pair<std::u16string, LONG>>& addressServers,
                                      const std::vector<std::pair<std::u16string, LONG>>& types)
{
    const auto policies = Stored<IPolicies>(requestWrite);
    PolicyInfoT policy{};
    EXPECT_EQ(policies->createPolicy(&policy.id), S_OK);
    policy.name = SysAllocString(name.c_str());
    policy.description = SysAllocString(u"");
    EXPECT_EQ(policies->setPolicyInfo(policy), S_OK);
    SysFreeString(policy.name);
    SysFreeString(policy.description);
    for (const GUID& group : groups) EXPECT_EQ(policies->addGroupToPolicy(policy.id, group), S_OK);
    // Every server goes into both the FTP and the HTTP list, and the types below do the same, so
    // one call seeds both protocols alike. The domain name stays null because these servers are
    // given by address.
    for (const auto& [serverName, address] : addressServers) {
        ServerInfoT server{};
        server.name = SysAllocString(serverName.c_str());
        server.type = serverAddress;
        server.address1 = address;
        EXPECT_EQ(policies->addFtpServer(policy.id, server), S_OK);
        EXPECT_EQ(policies->addHttpServer(policy.id, server), S_OK);
        SysFreeString(server.name);
    }
    for (const auto& [typeName, code] : types) {
        ObjectTypeInfoT type{};
        type.name = SysAllocString(typeName.c_str());
        type.type = code;
        EXPECT_EQ(policies->addHttpObjectType(policy.id, type), S_OK);
        EXPECT_EQ(policies->addFtpObjectType(policy.id, type), S_OK);
        SysFreeString(type.name);
    }
    EXPECT_EQ(cfg_->commitObject(policies), S_OK);
    return policy.id;
}

HWND GroupsPoliciesConsole::Dialog(platform::mmc::ConsoleHost& console, const std::u16string& caption)
{
    const HWND dialog = console.Ui().WaitForDialog(caption);
    // The failure recorded here does not stop the test, so callers that go on to use the window
    // check the returned handle themselves.
    EXPECT_TRUE(dialog) << "no dialog " << Narrow(caption);
    return dialog;
}

std::u16string GroupsPoliciesConsole::MessageAfter(platform::mmc::ConsoleHost& console, HWND dialog, int button)
{
    auto& ui = console.Ui();
    // Remembers a box that is already open, so that it is not taken for the answer to this click.
    // After the click the box is looked up without waiting, and no new box gives an empty text.
    const HWND before = ui.MessageBoxNow();
    EXPECT_TRUE(ui.Click(ui.Find(dialog, button)));
    const HWND box = ui.MessageBoxNow();
    if (!box || box == before) return u"";
    std::u16string text = ui.MessageBoxText(box);
    EXPECT_EQ(ui.MessageBoxCaption(box), u"");
    EXPECT_TRUE(ui.AnswerMessageBox(box, IDOK));
    return text;
}

::testing::AssertionResult GroupsPoliciesConsole::FillClient(platform::mmc::ConsoleHost& console, HWND dialog,
                                                             const std::u16string& name, int choice,
                                                             const std::vector<std::pair<int, IpFields>>& addresses)
{
    auto& ui = console.Ui();
    auto typed = ui.Type(ui.Find(dialog, 238), name);
    if (!typed) return Done(typed);
    // A choice of 0 keeps the kind the dialog already shows. The click has to come before the
    // addresses, because the kind decides which address fields are enabled.
    if (choice) {
        auto clicked = ui.Click(ui.Find(dialog, choice));
        if (!clicked) return Done(clicked);
    }
    for (const auto& [id, fields] : addresses) {
        auto entered = ui.EnterIpAddress(ui.Find(dialog, id), fields);
        if (!entered) return Done(entered);
    }
    // Returns the result of the OK click without waiting for the dialog to close; most callers
    // follow with WaitUntilGone. An earlier step that failed has already returned its own error.
    return Done(ui.Click(ui.Find(dialog, IDOK)));
}

}  // namespace consoletest
