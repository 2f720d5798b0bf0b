// The sheet data of groups and policies against the real configuration
// server in the test's process, through a stand-in that fails the calls a
// case names: what the sheets leave in the configuration when a call fails
// half-way, the duplicate rules, and two sheets of the same record applied
// one after the other.
#include <gtest/gtest.h>

#include <algorithm>

#include "FaultyGroupsPolicies.h"
#include "GroupSheetData.h"
#include "PolicySheetData.h"
#include "ServerFixture.h"
#include "SubsetRequest.h"

namespace {

using namespace ubraconsole;

constexpr LONG Ip(int a, int b, int c, int d) { return static_cast<LONG>((a << 24) | (b << 16) | (c << 8) | d); }

// Returns the record by value in its holder. Where a test writes Server(...).get() as an argument,
// the temporary holder lives until the whole call has ended, so the record remains valid during
// the call. Keeping the result of get() beyond that statement would need a named holder.
Held<ServerInfoT> Server(std::u16string_view name, ServerTypeT type, std::u16string_view domain, LONG first = 0,
                         LONG second = 0)
{
    Held<ServerInfoT> server;
    server.SetText(&ServerInfoT::name, name);
    server.SetText(&ServerInfoT::domainName, domain);
    server.fields().type = type;
    server.fields().address1 = first;
    server.fields().address2 = second;
    return server;
}

// The code is stored as given and is not derived from the name, so the caller has to pair them, as
// in "GIF image" with 1 or "ZIP archive" with 8.
Held<ObjectTypeInfoT> Type(std::u16string_view name, LONG code)
{
    Held<ObjectTypeInfoT> type;
    type.SetText(&ObjectTypeInfoT::name, name);
    type.fields().type = code;
    return type;
}

// Copies the names out, so the result does not depend on the records, which are often temporaries.
// The order is kept, and comparisons therefore check the order as well as the content.
template <class Record>
std::vector<std::u16string> Names(const std::vector<Held<Record>>& records)
{
    std::vector<std::u16string> names;
    for (const auto& record : records) names.emplace_back(record.Name());
    return names;
}

class SheetData : public outsidetest::ServerTest {
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        ASSERT_EQ(real_.CoCreateInstance(CLSID_CfgMgr, nullptr, CLSCTX_INPROC_SERVER), S_OK);
        CComObject<fakes::FaultyCfgMgr>* fake = nullptr;
        ASSERT_EQ(CComObject<fakes::FaultyCfgMgr>::CreateInstance(&fake), S_OK);
        cfg_ = fake;
        fake->real = real_;
        faults_ = &fake->faults;
    }
    void TearDown() override
    {
        cfg_.Release();
        real_.Release();
        ServerTest::TearDown();
    }

    ConfigSource Source()
    {
        // The local copy gives the returned function a reference of its own. Capturing the member
        // directly would capture the fixture's this pointer instead, and the source would then
        // depend on the fixture's state at each call.
        CComPtr<ICfgMgr> cfg(cfg_);
        return [cfg] { return cfg; };
    }
    // What is stored now.
    CComPtr<IPolicies> StoredPolicies()
    {
        // A new read request on each call, so a test sees what has been committed up to now and
        // not an object fetched before the sheet was applied.
        CComPtr<IPolicies> policies;
        EXPECT_EQ(RequestGroupsPolicies(real_, requestRead, policies), S_OK);
        return policies;
    }
    CComPtr<IGroups> StoredGroups()
    {
        CComPtr<IGroups> groups;
        EXPECT_EQ(RequestGroupsPolicies(real_, requestRead, groups), S_OK);
        return groups;
    }
    std::vector<Held<ServerInfoT>> StoredServers(const GUID& policy, bool http)
    {
        LONG count = 0;
        ServerInfoT* block = nullptr;
        // The subset is held in a variable so that one and the same object serves whichever of the
        // two calls the flag selects. The count and the block then go together to TakeRecords.
        const auto stored = StoredPolicies();
        EXPECT_EQ(http ? stored->getHttpServers(policy, &count, &block) : stored->getFtpServers(policy, &count, &block),
                  S_OK);
        return TakeRecords(block, count);
    }
    std::vector<Held<ObjectTypeInfoT>> StoredTypes(const GUID& policy, bool http)
    {
        LONG count = 0;
        ObjectTypeInfoT* block = nullptr;
        const auto stored = StoredPolicies();
        EXPECT_EQ(http ? stored->getHttpObjectTypes(policy, &count, &block)
                       : stored->getFtpObjectTypes(policy, &count, &block),
                  S_OK);
        return TakeRecords(block, count);
    }
    Held<PolicyInfoT> StoredPolicy(const GUID& id)
    {
        // The record starts zeroed, so a call that fills nothing in still leaves an empty record
        // for the holder to adopt rather than random pointers.
        PolicyInfoT info{};
        EXPECT_EQ(StoredPolicies()->getPolicyInfo(id, &info), S_OK);
        return Held<PolicyInfoT>::Adopt(info);
    }
    Held<GroupInfoT> StoredGroup(const GUID& id)
    {
        GroupInfoT info{};
        EXPECT_EQ(StoredGroups()->getGroupInfo(id, &info), S_OK);
        return Held<GroupInfoT>::Adopt(info);
    }
    std::vector<Held<ClientInfoT>> StoredMembers(const GUID& group)
    {
        LONG count = 0;
        ClientInfoT* block = nullptr;
        EXPECT_EQ(StoredGroups()->getGroupClients(group, &count, &block), S_OK);
        return TakeRecords(block, count);
    }

    // A stored policy named `name` with one server and one type in both lists.
    Held<PolicyInfoT> MakePolicy(std::u16string_view name)
    {
        CComPtr<IPolicies> policies;
        EXPECT_EQ(RequestGroupsPolicies(real_, requestWrite, policies), S_OK);
        Held<PolicyInfoT> policy;
        // The id has to exist first: setPolicyInfo and each add call below refer to the policy by
        // it.
        EXPECT_EQ(policies->createPolicy(&policy.fields().id), S_OK);
        policy.SetText(&PolicyInfoT::name, name);
        policy.SetText(&PolicyInfoT::description, u"first");
        EXPECT_EQ(policies->setPolicyInfo(policy.get()), S_OK);
        const auto server = Server(u"origin", serverSubnet, u"", Ip(10, 0, 0, 0), Ip(255, 0, 0, 0));
        EXPECT_EQ(policies->addFtpServer(policy->id, server.get()), S_OK);
        EXPECT_EQ(policies->addHttpServer(policy->id, server.get()), S_OK);
        const auto gif = Type(u"GIF image", 1);
        EXPECT_EQ(policies->addHttpObjectType(policy->id, gif.get()), S_OK);
        EXPECT_EQ(policies->addFtpObjectType(policy->id, gif.get()), S_OK);
        // Until this commit the changes exist only in the write request. A sheet opened or a read
        // made without it would not find the policy.
        EXPECT_EQ(real_->commitObject(policies), S_OK);
        return policy;
    }

    // Sheet data on this thread, as the sheet's first page leaves it.
    SheetDataPtr<PolicySheetData> OpenPolicy(const PolicyInfoT& policy)
    {
        // The record decides the mode. With the id of a stored policy the data edits that policy;
        // with a zeroed record it acts as the wizard, collects the entries and creates the policy
        // when applied.
        auto data = SheetDataPtr<PolicySheetData>::Adopt(new PolicySheetData(policy, nullptr, Source()));
        EXPECT_TRUE(data->Ready());
        EXPECT_EQ(data->unmarshal(), S_OK);
        return data;
    }
    SheetDataPtr<GroupSheetData> OpenGroup(const GroupInfoT& group)
    {
        auto data = SheetDataPtr<GroupSheetData>::Adopt(new GroupSheetData(group, nullptr, Source()));
        EXPECT_TRUE(data->Usable());
        EXPECT_EQ(data->unmarshal(), S_OK);
        return data;
    }

    CComPtr<ICfgMgr> real_;
    CComPtr<ICfgMgr> cfg_;
    fakes::SubsetFaults* faults_ = nullptr;
};

// The same rules for a stored policy's sheet and for the wizard's: a name
// taken (in any letter case but its own) or the same value of the same type
// is refused.
TEST_F(SheetData, ATrustedServerIsRefusedForATakenNameOrTheSameValue)
{
    struct Case {
        const char* what;
        Held<ServerInfoT> server;
        bool accepted;
    };
    // Name and value are tested separately. "ORIGIN" passes because names are compared letter for
    // letter. The range has the same two numbers as the stored subnet and still passes, since
    // values clash only within one type.
    const Case cases[] = {
        {"the same name, another type", Server(u"origin", serverDomain, u"other.example"), false},
        {"the name in other letters", Server(u"ORIGIN", serverDomain, u"other.example"), true},
        {"the same subnet and mask", Server(u"net", serverSubnet, u"", Ip(10, 0, 0, 0), Ip(255, 0, 0, 0)), false},
        {"the same subnet, another mask", Server(u"net", serverSubnet, u"", Ip(10, 0, 0, 0), Ip(255, 255, 0, 0)),
         true},
        {"a range with the subnet's numbers", Server(u"range", serverRange, u"", Ip(10, 0, 0, 0), Ip(255, 0, 0, 0)),
         true},
        {"an empty domain name", Server(u"nameless", serverDomain, u""), true},
    };
    for (const bool stored : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (stored ? " (stored policy)" : " (wizard)"));
            const Held<PolicyInfoT> policy = MakePolicy(u"rules");
            PolicyInfoT none{};
            auto data = OpenPolicy(stored ? policy.get() : none);
            if (!stored) {
                // A wizard's policy starts with no servers, so the entry that MakePolicy stores is
                // added by hand. Both rounds then face the same starting list and can share the
                // expected results.
                const auto present = Server(u"origin", serverSubnet, u"", Ip(10, 0, 0, 0), Ip(255, 0, 0, 0));
                ASSERT_TRUE(data->addServer(present.get()));
            }
            EXPECT_EQ(data->addServer(c.server.get()), c.accepted);
            // Refused in every case: an accepted server now clashes with itself, and a refused one
            // still meets the entry that stopped it before.
            EXPECT_FALSE(data->addServer(c.server.get())) << "a second time";
            std::vector<std::u16string> expected{u"origin"};
            if (c.accepted) expected.emplace_back(c.server.Name());
            std::vector<std::u16string> shown;
            ServerInfoT server{};
            // The position starts at -1, before the first entry, and the call moves it on. The
            // loop ends at the first result other than S_OK.
            for (LONG position = -1; data->nextServer(&position, &server) == S_OK;)
                shown.emplace_back(BstrText(server.name));
            EXPECT_EQ(shown, expected);
            // These are the texts the stored policy has already, so in that round only the servers
            // change. In the wizard round they give the new policy its name.
            data->SetEdited(u"rules", u"first");
            ASSERT_EQ(data->apply(), S_OK);
            // The id is read after apply, because a wizard's policy has none until it has been
            // created.
            const GUID id = data->Policy()->id;
            EXPECT_EQ(Names(StoredServers(id, true)), expected);
            EXPECT_EQ(Names(StoredServers(id, false)), expected);
        }
    }
}

// A call that fails half-way through a change of both lists leaves both
// lists as they were: the first list's change is undone.
TEST_F(SheetData, AHalfDoneChangeOfTheTwoListsIsUndone)
{
    struct Case {
        const char* failing;
        bool add;
        bool server;
    };
    // Only the named call fails; its counterpart for the other protocol works. Servers are tested
    // through the HTTP call and types through the FTP call, for adding as well as removing.
    const Case cases[] = {
        {"addHttpServer", true, true},
        {"removeHttpServer", false, true},
        {"addFtpObjectType", true, false},
        {"removeFtpObjectType", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        const Held<PolicyInfoT> policy = MakePolicy(u"halves");
        auto data = OpenPolicy(policy.get());
        ServerInfoT server{};
        ObjectTypeInfoT type{};
        LONG position = -1;
        // The existing entries are fetched before the fault is armed. Removing a server takes the
        // whole record, while an object type is removed by its name. The position goes back to -1
        // because the two lists are walked separately.
        ASSERT_EQ(data->nextServer(&position, &server), S_OK);
        position = -1;
        ASSERT_EQ(data->nextObjectType(&position, &type), S_OK);
        faults_->Fail(c.failing);
        // Starts as true, so the check below passes only if the sheet's method really returned
        // false.
        bool done = true;
        if (c.server)
            done = c.add ? data->addServer(Server(u"new", serverAddress, u"", Ip(192, 0, 2, 1)).get())
                         : data->removeServer(server);
        else
            done = c.add ? data->addObjectType(Type(u"PNG image", 4).get()) : data->removeObjectType(u"GIF image");
        EXPECT_FALSE(done);
        // The fault must be gone before the sheet is applied, so that what gets stored is the
        // outcome of the undo and not of another failing call.
        faults_->failFrom.clear();
        // The sheet still shows the entry it had, and only that.
        position = -1;
        std::vector<std::u16string> shown;
        if (c.server) {
            while (data->nextServer(&position, &server) == S_OK) shown.emplace_back(BstrText(server.name));
            EXPECT_EQ(shown, std::vector<std::u16string>{u"origin"});
        } else {
            while (data->nextObjectType(&position, &type) == S_OK) shown.emplace_back(BstrText(type.name));
            EXPECT_EQ(shown, std::vector<std::u16string>{u"GIF image"});
        }
        // Applying commits whatever the failed change left in the sheet's data. A half left in one
        // list would show now, even if the sheet's own view had hidden it.
        ASSERT_EQ(data->apply(), S_OK);
        if (c.server) {
            EXPECT_EQ(Names(StoredServers(policy->id, false)), std::vector<std::u16string>{u"origin"});
            EXPECT_EQ(Names(StoredServers(policy->id, true)), std::vector<std::u16string>{u"origin"});
        } else {
            EXPECT_EQ(Names(StoredTypes(policy->id, true)), std::vector<std::u16string>{u"GIF image"});
            EXPECT_EQ(Names(StoredTypes(policy->id, false)), std::vector<std::u16string>{u"GIF image"});
        }
    }
}

// A new policy is created, filled and named at apply; a failure on the way
// stores nothing of it.
TEST_F(SheetData, ANewPolicyIsStoredWholeOrNotAtAll)
{
    // The empty string is the run without a fault, and it comes first. Each further run breaks one
    // step, from creating the policy to the final commit.
    for (const char* failing : {"", "createPolicy", "addGroupToPolicy", "addHttpServer", "addFtpObjectType",
                                "setPolicyInfo", "commitObject"}) {
        SCOPED_TRACE(failing);
        // Counted anew in each run, because the successful run leaves its policy behind: if it
        // starts with n, it ends with n + 1, and the six failing runs must then start and end at n
        // + 1.
        LONG before = 0;
        PolicyInfoT* block = nullptr;
        ASSERT_EQ(StoredPolicies()->getPolicies(&before, &block), S_OK);
        // Only the count is wanted here. The call is made so that the returned block has an owner,
        // and the variable can be used again for the second count.
        TakeRecords(block, before);

        const PolicyInfoT none{};
        auto data = OpenPolicy(none);
        GroupInfoT group{};
        LONG position = -1;
        ASSERT_EQ(data->nextGroup(&position, &group), S_OK);  // the default group
        ASSERT_TRUE(data->addGroup(group.id));
        // The second attempt is refused while the policy exists only in the wizard, so the
        // duplicate rule does not wait for the server. The stored ids at the end confirm a single
        // entry.
        EXPECT_FALSE(data->addGroup(group.id));
        ASSERT_TRUE(data->addServer(Server(u"origin", serverAddress, u"", Ip(127, 0, 0, 2)).get()));
        ASSERT_TRUE(data->addObjectType(Type(u"CAB package", 10).get()));
        data->SetEdited(u"new policy", u"made whole");
        // Armed only now, after the entries were collected, so the failure falls within apply,
        // where the policy is created and filled.
        if (*failing) faults_->Fail(failing);
        const HRESULT hr = data->apply();
        faults_->failFrom.clear();

        LONG after = 0;
        ASSERT_EQ(StoredPolicies()->getPolicies(&after, &block), S_OK);
        const auto policies = TakeRecords(block, after);
        if (*failing) {
            EXPECT_TRUE(FAILED(hr));
            // An equal count shows that no partly filled policy remains, not even when the last
            // step, the commit, is the one that fails.
            EXPECT_EQ(after, before);
            continue;
        }
        ASSERT_EQ(hr, S_OK);
        ASSERT_EQ(after, before + 1);
        const GUID id = data->Policy()->id;
        EXPECT_EQ(StoredPolicy(id).Name(), u"new policy");
        EXPECT_EQ(Names(StoredServers(id, true)), std::vector<std::u16string>{u"origin"});
        EXPECT_EQ(Names(StoredServers(id, false)), std::vector<std::u16string>{u"origin"});
        EXPECT_EQ(Names(StoredTypes(id, true)), std::vector<std::u16string>{u"CAB package"});
        EXPECT_EQ(Names(StoredTypes(id, false)), std::vector<std::u16string>{u"CAB package"});
        LONG count = 0;
        GUID* ids = nullptr;
        ASSERT_EQ(StoredPolicies()->getPolicyGroups(id, &count, &ids), S_OK);
        EXPECT_EQ(TakeIds(ids, count), std::vector<GUID>{group.id});
    }
}

// Two sheets of one policy (or one group), open at once, applied in turn:
// each writes only the text it changed, and an apply that changed neither
// writes none.
TEST_F(SheetData, TwoSheetsOfOneRecordKeepEachOthersChanges)
{
    const Held<PolicyInfoT> policy = MakePolicy(u"shared");
    auto first = OpenPolicy(policy.get());
    // Both sheets are opened before either is applied, so both start from the name "shared" and
    // the description "first". The second one's idea of the name is out of date once the first has
    // been applied.
    auto second = OpenPolicy(policy.get());
    first->SetEdited(u"renamed", u"first");
    ASSERT_EQ(first->apply(), S_OK);
    // Passes the old name back unchanged, as a sheet does when the user edits only the
    // description. Were both texts written, "shared" would overwrite "renamed".
    second->SetEdited(u"shared", u"described");
    ASSERT_TRUE(second->removeObjectType(u"GIF image"));
    ASSERT_EQ(second->apply(), S_OK);
    EXPECT_EQ(StoredPolicy(policy->id).Name(), u"renamed");
    EXPECT_EQ(StoredPolicy(policy->id).Text(&PolicyInfoT::description), u"described");
    EXPECT_TRUE(StoredTypes(policy->id, true).empty());

    auto third = OpenPolicy(policy.get());
    // The count is compared before and after, since the two earlier sheets have written texts
    // already. An equal number means the third one made no such call, not merely that it wrote the
    // same text.
    const int writes = faults_->Calls("setPolicyInfo");
    ASSERT_EQ(third->apply(), S_OK);
    EXPECT_EQ(faults_->Calls("setPolicyInfo"), writes);

    CComPtr<IGroups> writer;
    ASSERT_EQ(RequestGroupsPolicies(real_, requestWrite, writer), S_OK);
    Held<GroupInfoT> group;
    ASSERT_EQ(writer->createGroup(&group.fields().id), S_OK);
    group.SetText(&GroupInfoT::name, u"team");
    group.SetText(&GroupInfoT::description, u"old");
    ASSERT_EQ(writer->setGroupInfo(group.get()), S_OK);
    ASSERT_EQ(real_->commitObject(writer), S_OK);
    auto a = OpenGroup(group.get());
    auto b = OpenGroup(group.get());
    // The group test reverses the order: the first sheet changes the description and the second
    // the name. Together with the policy part this shows that each of the two texts is protected
    // against a stale sheet.
    a->SetEdited(u"team", u"new");
    ASSERT_EQ(a->apply(), S_OK);
    b->SetEdited(u"crew", u"old");
    ASSERT_EQ(b->apply(), S_OK);
    EXPECT_EQ(StoredGroup(group->id).Name(), u"crew");
    EXPECT_EQ(StoredGroup(group->id).Text(&GroupInfoT::description), u"new");
}

// The default policy's and group's texts are never written; their list
// changes are committed.
TEST_F(SheetData, TheDefaultsKeepTheirTextsAndTakeTheirListChanges)
{
    GUID policyId{};
    ASSERT_EQ(StoredPolicies()->getDefaultPolicyID(&policyId), S_OK);
    auto policy = OpenPolicy(StoredPolicy(policyId).get());
    EXPECT_TRUE(policy->isDefaultPolicy());
    ASSERT_TRUE(policy->addObjectType(Type(u"ZIP archive", 8).get()));
    // The sheet is given other texts on purpose. A count of zero calls below then proves that
    // apply held them back itself and did not leave the refusal to the server.
    policy->SetEdited(u"not the default's name", u"");
    ASSERT_EQ(policy->apply(), S_OK);
    EXPECT_EQ(faults_->Calls("setPolicyInfo"), 0);
    EXPECT_EQ(StoredPolicy(policyId).Name(), u"Default policy");
    EXPECT_EQ(Names(StoredTypes(policyId, false)), std::vector<std::u16string>{u"ZIP archive"});

    GUID groupId{};
    ASSERT_EQ(StoredGroups()->getDefaultGroupID(&groupId), S_OK);
    auto group = OpenGroup(StoredGroup(groupId).get());
    EXPECT_TRUE(group->isDefaultGroup());
    GUID created{};
    // Creating a client and putting it into the group are separate steps. Without addClient it
    // would exist in the configuration but not be a member, as the next test shows.
    ASSERT_EQ(group->createAddressClient(u"printer", u"", Ip(192, 0, 2, 9), &created), S_OK);
    ASSERT_TRUE(group->addClient(created));
    group->SetEdited(u"renamed", u"");
    ASSERT_EQ(group->apply(), S_OK);
    EXPECT_EQ(faults_->Calls("setGroupInfo"), 0);
    EXPECT_EQ(StoredGroup(groupId).Name(), u"Default group");
    EXPECT_EQ(Names(StoredMembers(groupId)), (std::vector<std::u16string>{u"Default client", u"printer"}));
}

// Clients: names are compared exactly, a client that cannot be described is
// not left behind, and one that cannot be deleted stays in the group.
TEST_F(SheetData, ClientsKeepTheirNamesAndTheirGroups)
{
    GUID groupId{};
    ASSERT_EQ(StoredGroups()->getDefaultGroupID(&groupId), S_OK);
    auto group = OpenGroup(StoredGroup(groupId).get());
    GUID id{};
    // A taken name gives S_FALSE, which counts as success for SUCCEEDED and FAILED. Callers must
    // therefore compare the exact value to notice that no client was made.
    EXPECT_EQ(group->createAddressClient(u"Default client", u"", Ip(192, 0, 2, 1), &id), S_FALSE);
    EXPECT_EQ(group->createSubnetClient(u"default client", u"", Ip(192, 0, 2, 0), Ip(255, 255, 255, 0), &id), S_OK);
    // The fault hits the step that gives the client its name and addresses. The listing below must
    // then show two clients, with no trace of a third.
    faults_->Fail("setClientInfo");
    GUID lost{};
    EXPECT_TRUE(FAILED(group->createRangeClient(u"range", u"", Ip(192, 0, 2, 1), Ip(192, 0, 2, 9), &lost)));
    faults_->failFrom.clear();

    ClientInfoT client{};
    std::vector<std::u16string> all;
    for (LONG index = -1; group->nextClient(&index, &client) == S_OK;) all.emplace_back(BstrText(client.name));
    EXPECT_EQ(all, (std::vector<std::u16string>{u"Default client", u"default client"}));

    // The built-in client refuses to go, and keeps its place in the group.
    EXPECT_TRUE(FAILED(group->deleteClient(DefaultClientID)));
    // The refused deletion must not spoil the sheet: apply still succeeds and commits the client
    // created earlier.
    ASSERT_EQ(group->apply(), S_OK);
    // "default client" was created but never added to the group, so the group has one member while
    // the list of all clients has two.
    EXPECT_EQ(Names(StoredMembers(groupId)), std::vector<std::u16string>{u"Default client"});
    LONG count = 0;
    ClientInfoT* block = nullptr;
    ASSERT_EQ(StoredGroups()->getClients(&count, &block), S_OK);
    EXPECT_EQ(Names(TakeRecords(block, count)), (std::vector<std::u16string>{u"Default client", u"default client"}));

    // A sheet that adds before it listed the members knows them all the
    // same: a member is not added twice, and the stored ones stay listed.
    auto again = OpenGroup(StoredGroup(groupId).get());
    // Called before the members were listed, so the sheet has to learn the stored members by
    // itself to recognise the duplicate. The id added next belongs to the client committed by the
    // previous sheet.
    EXPECT_FALSE(again->addClient(DefaultClientID));
    EXPECT_TRUE(again->addClient(id));
    std::vector<std::u16string> members;
    // The stored member comes first and the added one after it. If adding had started from an
    // empty list, "Default client" would be absent here.
    for (LONG index = -1; again->nextGroupClient(&index, &client) == S_OK;)
        members.emplace_back(BstrText(client.name));
    EXPECT_EQ(members, (std::vector<std::u16string>{u"Default client", u"default client"}));
}

}  // namespace
