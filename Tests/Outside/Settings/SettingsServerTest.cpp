// The configuration server as its callers use it: registration, the defaults
// of a fresh machine, the calling orders (snapshot reads, private write
// objects, defaults both ways), concurrent write objects of subset 102,
// commits across threads and processes, and the settings file itself.
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include "Common/Codes/ResultCodes.h"
#include "Interfaces/Settings.h"
#include "Platform/Base/Machine.h"
#include "Platform/Log/EventLog.h"
#include "ServerFixture.h"

namespace {

using outsidetest::ServerTest;

// Exercises the configuration server through its manager object: requestObject hands out a read or
// write object of one subset, commitObject stores a write object's changes in the settings file,
// and later read objects show them. Each test starts without a settings file; some write or damage
// it directly to see what the server accepts. The free functions turn the getters' arrays into
// vectors and free them, because the base fixture checks at the end that no COM object or
// task-memory block is left. A helper program plays the second process where commits have to cross
// between processes.
const GUID kNullGuid{};

// Takes the length from the BSTR and not from a terminator, so embedded nulls are kept; a null
// BSTR has length 0 and gives an empty string.
std::string Text(BSTR text) { return platform::Narrow(std::u16string_view(text ? text : u"", SysStringLen(text))); }

// Owned results of the array getters.
std::vector<std::string> GroupNames(IGroups* groups)
{
    LONG count = 0;
    GroupInfoT* list = nullptr;
    // On failure count is still 0 and list null, so the function goes on and returns an empty
    // vector; freeing null does nothing.
    EXPECT_EQ(groups->getGroups(&count, &list), S_OK);
    std::vector<std::string> names;
    for (LONG i = 0; i < count; ++i) {
        names.push_back(Text(list[i].name));
        // Each string is an allocation of its own and has to be freed before the array that holds
        // the pointers to it.
        SysFreeString(list[i].name);
        SysFreeString(list[i].description);
    }
    CoTaskMemFree(list);
    return names;
}

std::vector<GUID> PolicyGroups(IPolicies* policies, const GUID& policy)
{
    LONG count = 0;
    GUID* ids = nullptr;
    EXPECT_EQ(policies->getPolicyGroups(policy, &count, &ids), S_OK);
    // GUIDs own nothing, so after this copy one free of the array is enough. With a count of 0
    // both ends are equal and the vector is empty.
    std::vector<GUID> result(ids, ids + count);
    CoTaskMemFree(ids);
    return result;
}

std::vector<std::string> HttpServerNames(IPolicies* policies, const GUID& policy)
{
    LONG count = 0;
    ServerInfoT* list = nullptr;
    EXPECT_EQ(policies->getHttpServers(policy, &count, &list), S_OK);
    std::vector<std::string> names;
    for (LONG i = 0; i < count; ++i) {
        names.push_back(Text(list[i].name));
        SysFreeString(list[i].name);
        // The domain name is not returned, but it belongs to the caller all the same and would
        // leak here.
        SysFreeString(list[i].domainName);
    }
    CoTaskMemFree(list);
    return names;
}

class SettingsServerTest : public ServerTest {
protected:
    void SetUp() override
    {
        // The base opens the apartment and registers the server; the class cannot be created
        // before that.
        ServerTest::SetUp();
        ASSERT_EQ(cfg_.CoCreateInstance(CLSID_CfgMgr, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    }
    void TearDown() override
    {
        // The manager has to go first: the base TearDown compares the number of live COM objects
        // with the count at the start and then closes the apartment.
        cfg_.Release();
        ServerTest::TearDown();
    }

    // Requests a new read object at each call and so sees the latest commit. The subset can carry
    // PSS_DefaultsFlag to ask for the defaults.
    LONG Threshold(ULONG subset = PSS_Rulvane)
    {
        auto ftp = Subset<IRulvaneProperty>(cfg_, subset, requestRead);
        // -1 is expected nowhere, so a request that gives no object cannot pass for a stored
        // value.
        LONG value = -1;
        if (ftp) {
            EXPECT_EQ(ftp->getFTPTreshold(&value), S_OK);
        }
        return value;
    }
    // An ASSERT in here leaves only this function; the calling test goes on, and its own checks
    // then see the old value.
    void CommitThreshold(LONG value)
    {
        auto ftp = Subset<IRulvaneProperty>(cfg_, PSS_Rulvane, requestWrite);
        ASSERT_TRUE(ftp);
        ASSERT_EQ(ftp->setFTPTreshold(value), S_OK);
        ASSERT_EQ(cfg_->commitObject(ftp), S_OK);
    }
    std::string FilePath() const { return root_ / "settings/settings.ini"; }
    // Runs settings_helper as a child process. It inherits the machine root from the environment
    // and therefore works on the same settings file.
    std::string Helper(const std::string& arguments, int* exitCode = nullptr)
    {
        std::string output;
        const int code = testsupport::RunCommand(testsupport::BuildDir() + "/tests/settings_helper " + arguments, &output);
        if (exitCode) *exitCode = code;
        return output;
    }

    CComPtr<ICfgMgr> cfg_;
};

TEST_F(SettingsServerTest, RegistrationGivesTheModuleBothProgIdsAndTheFreeThreadingModel)
{
    const std::u16string key = u"CLSID\\{17E69CB4-589D-41F7-A78E-63DD6AB4E6BA}";
    // A null value name reads the default value of the key.
    EXPECT_EQ(outsidetest::ClassesText(key + u"\\InprocServer32", nullptr), outsidetest::RealLibraryPath("libsettingsserver.so"));
    // The model lets objects be used directly from threads of the multithreaded apartment, as the
    // test with commits from several threads does.
    EXPECT_EQ(outsidetest::ClassesText(key + u"\\InprocServer32", u"ThreadingModel"), u"Free");
    EXPECT_EQ(outsidetest::ClassesText(key + u"\\ProgID", nullptr), u"SettingsServer.CfgMgr.1");
    // The name without a version leads to the current one through CurVer, and that one leads to
    // the class id, so both names end at the same class.
    EXPECT_EQ(outsidetest::ClassesText(u"SettingsServer.CfgMgr\\CurVer", nullptr), u"SettingsServer.CfgMgr.1");
    EXPECT_EQ(outsidetest::ClassesText(u"SettingsServer.CfgMgr.1\\CLSID", nullptr), u"{17E69CB4-589D-41F7-A78E-63DD6AB4E6BA}");
}

TEST_F(SettingsServerTest, AFreshMachineHasDefaultsForEverySubset)
{
    EXPECT_EQ(Threshold(), 8);

    auto http = Subset<IRulvanePropertyEx>(cfg_, PSS_RulvaneEx, requestRead);
    ASSERT_TRUE(http);
    LONG trickle = 0, keepAlive = 0, holdBack = 0;
    EXPECT_EQ(http->getTrickleDelay(&trickle), S_OK);
    EXPECT_EQ(http->getKeepAliveInterval(&keepAlive), S_OK);
    EXPECT_EQ(http->getHoldBackPercent(&holdBack), S_OK);
    EXPECT_EQ(trickle, 300);
    EXPECT_EQ(keepAlive, 60);
    EXPECT_EQ(holdBack, 10);
    CComBSTR error, infected;
    EXPECT_EQ(http->getErrorPage(&error), S_OK);
    EXPECT_EQ(http->getInfectedPage(&infected), S_OK);
    // The placeholders come back unreplaced: what the server keeps is a template.
    EXPECT_NE(Text(error).find("Internal Scanner Error \"%ERR_TEXT%\" (%ERR%)"), std::string::npos);
    EXPECT_NE(Text(infected).find("The requested URL \"%URL%\" is infected with %VIRUSNAME% virus"), std::string::npos);

    // The default client in the default group, the default group in the default policy.
    auto groups = Subset<IGroups>(cfg_, PSS_GroupsPolicies, requestRead);
    // Groups and policies are two interfaces of the same subset. Here each comes from a read
    // object of its own; other tests query both from one write object.
    auto policies = Subset<IPolicies>(cfg_, PSS_GroupsPolicies, requestRead);
    ASSERT_TRUE(groups && policies);
    GUID defaultGroup{}, defaultPolicy{}, defaultClient{};
    EXPECT_EQ(groups->getDefaultGroupID(&defaultGroup), S_OK);
    EXPECT_EQ(groups->getDefaultClientID(&defaultClient), S_OK);
    EXPECT_EQ(policies->getDefaultPolicyID(&defaultPolicy), S_OK);
    EXPECT_EQ(defaultClient, DefaultClientID);
    LONG count = 0;
    GroupInfoT* clientGroups = nullptr;
    ASSERT_EQ(groups->getClientGroups(DefaultClientID, &count, &clientGroups), S_OK);
    // Stops the test here if the count differs, because element 0 is read next.
    ASSERT_EQ(count, 1);
    EXPECT_EQ(clientGroups[0].id, defaultGroup);
    SysFreeString(clientGroups[0].name);
    SysFreeString(clientGroups[0].description);
    CoTaskMemFree(clientGroups);
    EXPECT_EQ(PolicyGroups(policies, defaultPolicy), std::vector<GUID>{defaultGroup});
    EXPECT_TRUE(HttpServerNames(policies, defaultPolicy).empty());
    ObjectTypeInfoT* types = nullptr;
    EXPECT_EQ(policies->getFtpObjectTypes(defaultPolicy, &count, &types), S_OK);
    EXPECT_EQ(count, 0);
    // Even an empty list may come with a block that the caller owns, and CoTaskMemFree accepts
    // null if there is none.
    CoTaskMemFree(types);

    auto store = Subset<IObjectStoreCfg>(cfg_, PSS_Store, requestRead);
    CComBSTR storeFolder;
    ASSERT_TRUE(store);
    EXPECT_EQ(store->getStoreFolder(&storeFolder), S_OK);
    // The default folders are checked only for being set, not for a particular path.
    EXPECT_GT(storeFolder.Length(), 0u);

    auto scanner = Subset<IScanMgrCfg>(cfg_, PSS_ScannerMgr, requestRead);
    ASSERT_TRUE(scanner);
    ULONG queue = 0, threads = 0, options = 0;
    CComBSTR bases, temp;
    EXPECT_EQ(scanner->getQueueSize(&queue), S_OK);
    EXPECT_EQ(scanner->getThreadCount(&threads), S_OK);
    EXPECT_EQ(scanner->getScanOptions(&options), S_OK);
    EXPECT_EQ(scanner->getBasesFolder(&bases), S_OK);
    EXPECT_EQ(scanner->getTempFolder(&temp), S_OK);
    EXPECT_EQ(queue, 1024u);
    EXPECT_EQ(threads, 8u);
    EXPECT_EQ(options, 0x77u);
    EXPECT_GT(bases.Length(), 0u);
    EXPECT_GT(temp.Length(), 0u);

    auto schedule = Subset<IScheduleCfg>(cfg_, PSS_Schedule, requestRead);
    ASSERT_TRUE(schedule);
    ScheduleItemT* items = nullptr;
    ASSERT_EQ(schedule->getSchedule(&count, &items), S_OK);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(items[0].taskID, 1u);
    EXPECT_EQ(items[0].enabled, 0);
    EXPECT_EQ(items[0].periodDays, 1u);
    EXPECT_EQ(items[0].time.hour, 12);
    EXPECT_EQ(items[0].time.minute, 0);
    CoTaskMemFree(items);

    auto updater = Subset<IUpdaterCfg>(cfg_, PSS_Updater, requestRead);
    ASSERT_TRUE(updater);
    // Starts as a value other than the expected one, so that a getter that sets nothing is
    // noticed.
    UpdateSourceT source = sourceUnknown;
    EXPECT_EQ(updater->getSource(&source), S_OK);
    EXPECT_EQ(source, sourceAutoServer);
    // Nothing was stored for any of this.
    EXPECT_FALSE(testsupport::FileExists(FilePath()));
}

TEST_F(SettingsServerTest, AReadObjectIsASnapshotOfTheLastCommit)
{
    // Requested before the commit and read after it: this object still says 8, while a new one
    // says 64.
    auto before = Subset<IRulvaneProperty>(cfg_, PSS_Rulvane, requestRead);
    CommitThreshold(64);
    LONG value = 0;
    EXPECT_EQ(before->getFTPTreshold(&value), S_OK);
    EXPECT_EQ(value, 8);
    EXPECT_EQ(Threshold(), 64);
}

TEST_F(SettingsServerTest, AWriteObjectIsPrivateAndLostWithoutCommit)
{
    {
        // The braces end the life of this write object before the second half of the test looks at
        // the stored state.
        auto write = Subset<IRulvanePropertyEx>(cfg_, PSS_RulvaneEx, requestWrite);
        ASSERT_TRUE(write);
        ASSERT_EQ(write->setTrickleDelay(5), S_OK);
        CComBSTR page(u"<p>%URL% %VIRUSNAME%</p>");
        ASSERT_EQ(write->setInfectedPage(page), S_OK);
        LONG seen = 0;
        CComBSTR seenPage;
        EXPECT_EQ(write->getTrickleDelay(&seen), S_OK);
        EXPECT_EQ(write->getInfectedPage(&seenPage), S_OK);
        EXPECT_EQ(seen, 5);
        EXPECT_EQ(Text(seenPage), "<p>%URL% %VIRUSNAME%</p>");
        auto other = Subset<IRulvanePropertyEx>(cfg_, PSS_RulvaneEx, requestRead);
        EXPECT_EQ(other->getTrickleDelay(&seen), S_OK);
        // The variable held 5 from the write object; 300 shows that a read object requested
        // meanwhile gets the stored state and not the pending change.
        EXPECT_EQ(seen, 300);
    }  // released without commitObject
    auto read = Subset<IRulvanePropertyEx>(cfg_, PSS_RulvaneEx, requestRead);
    LONG trickle = 0;
    EXPECT_EQ(read->getTrickleDelay(&trickle), S_OK);
    EXPECT_EQ(trickle, 300);
    // No file exists at the start, and requesting and changing a write object must not create one.
    EXPECT_FALSE(testsupport::FileExists(FilePath()));
}

TEST_F(SettingsServerTest, DefaultsComeBothWaysAndStoreNothing)
{
    CommitThreshold(99);
    auto read = Subset<IRulvaneProperty>(cfg_, PSS_Rulvane, requestRead);
    // Only the object in hand changes: it goes from 99 to 8, while the stored threshold stays 99,
    // as the last check of this group shows.
    ASSERT_EQ(cfg_->loadDefaultsToObject(read), S_OK);
    LONG value = 0;
    EXPECT_EQ(read->getFTPTreshold(&value), S_OK);
    EXPECT_EQ(value, 8);
    // With the flag, the request itself returns an object filled with defaults, whatever is
    // stored.
    EXPECT_EQ(Threshold(PSS_Rulvane | PSS_DefaultsFlag), 8);
    EXPECT_EQ(Threshold(), 99);

    HRESULT hr = S_OK;
    // Defaults can only be read, so the flag together with a write request is refused and no
    // object comes back.
    EXPECT_FALSE(Subset<IRulvaneProperty>(cfg_, PSS_Rulvane | PSS_DefaultsFlag, requestWrite, &hr));
    EXPECT_EQ(hr, E_INVALIDARG);
    // Committing a read object stores nothing.
    EXPECT_EQ(cfg_->commitObject(read), E_ACCESSDENIED);
    EXPECT_EQ(Threshold(), 99);

    // A write object reset to the defaults stores them when committed.
    auto write = Subset<IRulvaneProperty>(cfg_, PSS_Rulvane, requestWrite);
    ASSERT_EQ(cfg_->loadDefaultsToObject(write), S_OK);
    // Here the defaults become ordinary stored values: 8 replaces the committed 99.
    ASSERT_EQ(cfg_->commitObject(write), S_OK);
    EXPECT_EQ(Threshold(), 8);
}

TEST_F(SettingsServerTest, UnknownSubsetsAndForeignObjectsAreRefused)
{
    // The last entry shows that the defaults flag does not make an unknown subset number valid.
    for (ULONG subset : {0u, 99u, 105u, 108u, 105u | PSS_DefaultsFlag}) {
        CComPtr<IUnknown> object;
        EXPECT_EQ(cfg_->requestObject(subset, requestRead, &object), CFG_E_NOOBJECT) << subset;
        EXPECT_FALSE(object);
    }
    CComPtr<IUnknown> object;
    // The subset is valid and only the request type is not, hence another code than for an unknown
    // subset.
    EXPECT_EQ(cfg_->requestObject(PSS_Rulvane, requestUnknown, &object), E_INVALIDARG);
    // The manager is a valid COM object but none of the subset objects it hands out, so passing it
    // must give an error instead of being treated as one.
    EXPECT_EQ(cfg_->commitObject(cfg_), E_INVALIDARG);
    EXPECT_EQ(cfg_->loadDefaultsToObject(cfg_), E_INVALIDARG);
}

// Two property sheets open at once: each commits only its own changes.
TEST_F(SettingsServerTest, TwoWriteObjectsOfGroupsAndPoliciesCommitInTurn)
{
    // A group that the first sheet will delete while the second adds to it.
    GUID doomed{};
    {
        auto setup = Subset<IGroups>(cfg_, PSS_GroupsPolicies, requestWrite);
        ASSERT_EQ(setup->createGroup(&doomed), S_OK);
        // Committed before the two sheets are opened, so that both start with a copy that contains
        // the group.
        ASSERT_EQ(cfg_->commitObject(setup), S_OK);
    }
    auto groupsA = Subset<IGroups>(cfg_, PSS_GroupsPolicies, requestWrite);
    auto groupsB = Subset<IGroups>(cfg_, PSS_GroupsPolicies, requestWrite);
    // Queried from sheet B's own write object, so the changes made through either interface belong
    // to one set and go out with one commit.
    CComQIPtr<IPolicies> policiesB(groupsB.p);
    ASSERT_TRUE(groupsA && groupsB && policiesB);

    GUID groupA{}, client{}, policyB{}, defaultGroup{};
    ASSERT_EQ(groupsA->createGroup(&groupA), S_OK);
    CComBSTR nameA(u"Sheet A group");
    ASSERT_EQ(groupsA->setGroupInfo(GroupInfoT{groupA, nameA, nullptr}), S_OK);
    // The deletion touches sheet A's copy alone. That is why sheet B can still add a client to the
    // same group below and get S_OK.
    ASSERT_EQ(groupsA->deleteGroup(doomed), S_OK);

    ASSERT_EQ(groupsB->getDefaultGroupID(&defaultGroup), S_OK);
    ASSERT_EQ(groupsB->createClient(&client), S_OK);
    ASSERT_EQ(groupsB->addClientToGroup(doomed, client), S_OK);
    ASSERT_EQ(policiesB->createPolicy(&policyB), S_OK);
    CComBSTR nameB(u"Sheet B policy"), server(u"trusted.example");
    ASSERT_EQ(policiesB->setPolicyInfo(PolicyInfoT{policyB, nameB, nullptr}), S_OK);
    ASSERT_EQ(policiesB->addGroupToPolicy(policyB, defaultGroup), S_OK);
    ASSERT_EQ(policiesB->addHttpServer(policyB, ServerInfoT{server, serverDomain, server, 0, 0, 0}), S_OK);
    // Sheet B does not see sheet A's uncommitted group.
    const std::vector<std::string> seenByB = GroupNames(groupsB);
    EXPECT_EQ(std::count(seenByB.begin(), seenByB.end(), "Sheet A group"), 0);

    // Sheet A goes first, so sheet B's commit meets a stored state that has changed since B was
    // opened. If B wrote its whole copy back, the deleted group would return and sheet A's group
    // would be lost.
    ASSERT_EQ(cfg_->commitObject(groupsA), S_OK);
    // The object is passed by its policies interface, yet the client created through groupsB is
    // committed too, as the last check shows.
    ASSERT_EQ(cfg_->commitObject(policiesB), S_OK);

    auto groups = Subset<IGroups>(cfg_, PSS_GroupsPolicies, requestRead);
    auto policies = Subset<IPolicies>(cfg_, PSS_GroupsPolicies, requestRead);
    const std::vector<std::string> names = GroupNames(groups);
    EXPECT_EQ(std::count(names.begin(), names.end(), "Sheet A group"), 1);
    EXPECT_EQ(names.size(), 2u);  // the default group and sheet A's: the deleted one stays deleted
    PolicyInfoT info{};
    ASSERT_EQ(policies->getPolicyInfo(policyB, &info), S_OK);
    EXPECT_EQ(Text(info.name), "Sheet B policy");
    SysFreeString(info.name);
    SysFreeString(info.description);
    EXPECT_EQ(PolicyGroups(policies, policyB), std::vector<GUID>{defaultGroup});
    EXPECT_EQ(HttpServerNames(policies, policyB), std::vector<std::string>{"trusted.example"});
    // Sheet B's client exists; its membership of the deleted group does not.
    LONG count = 0;
    GroupInfoT* clientGroups = nullptr;
    ASSERT_EQ(groups->getClientGroups(client, &count, &clientGroups), S_OK);
    EXPECT_EQ(count, 0);
    CoTaskMemFree(clientGroups);
}

TEST_F(SettingsServerTest, BuiltInsStayAndDeletionsCascade)
{
    auto groups = Subset<IGroups>(cfg_, PSS_GroupsPolicies, requestWrite);
    // Both interfaces share one uncommitted object, so this test shows that the rules apply at
    // each call and do not wait for commitObject.
    CComQIPtr<IPolicies> policies(groups.p);
    GUID defaultGroup{}, defaultPolicy{}, group{}, client{};
    groups->getDefaultGroupID(&defaultGroup);
    policies->getDefaultPolicyID(&defaultPolicy);
    EXPECT_EQ(groups->deleteGroup(defaultGroup), E_ACCESSDENIED);
    EXPECT_EQ(groups->deleteClient(DefaultClientID), E_ACCESSDENIED);
    EXPECT_EQ(policies->deletePolicy(defaultPolicy), E_ACCESSDENIED);

    ASSERT_EQ(groups->createGroup(&group), S_OK);
    ASSERT_EQ(groups->createClient(&client), S_OK);
    ASSERT_EQ(groups->addClientToGroup(group, client), S_OK);
    // S_FALSE is a success code, so a caller that tests only SUCCEEDED does not notice the
    // repeated membership.
    EXPECT_EQ(groups->addClientToGroup(group, client), S_FALSE);  // once only
    ASSERT_EQ(policies->addGroupToPolicy(defaultPolicy, group), S_OK);
    ASSERT_EQ(groups->deleteClient(client), S_OK);
    // Starts at -1 so that a getter that leaves it unset does not look like an empty group.
    LONG count = -1;
    ClientInfoT* members = nullptr;
    ASSERT_EQ(groups->getGroupClients(group, &count, &members), S_OK);
    EXPECT_EQ(count, 0);
    CoTaskMemFree(members);
    ASSERT_EQ(groups->deleteGroup(group), S_OK);
    // The group was added to this policy above; deleting it has also removed it here, and only the
    // default group is left.
    EXPECT_EQ(PolicyGroups(policies, defaultPolicy), std::vector<GUID>{defaultGroup});
    EXPECT_EQ(groups->deleteGroup(group), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
    // The group exists but the client id names nobody, so no membership is recorded for it.
    EXPECT_EQ(groups->addClientToGroup(defaultGroup, kNullGuid), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
}

TEST_F(SettingsServerTest, PolicyListsAreKeptByNamePerProtocol)
{
    auto policies = Subset<IPolicies>(cfg_, PSS_GroupsPolicies, requestWrite);
    GUID policy{};
    ASSERT_EQ(policies->getDefaultPolicyID(&policy), S_OK);
    CComBSTR name(u"lan"), other(u"dmz");
    ServerInfoT subnet{name, serverSubnet, nullptr, static_cast<LONG>(0xC0A80000u), static_cast<LONG>(0xFFFF0000u), 0};
    ASSERT_EQ(policies->addHttpServer(policy, subnet), S_OK);
    EXPECT_EQ(policies->addHttpServer(policy, subnet), HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS));
    ASSERT_EQ(policies->addHttpServer(policy, ServerInfoT{other, serverAddress, nullptr, 0x0A000001, 0, 0}), S_OK);
    subnet.address2 = static_cast<LONG>(0xFFFFFF00u);
    ASSERT_EQ(policies->updateHttpServer(policy, subnet), S_OK);
    // The FTP list is a list of its own.
    EXPECT_EQ(policies->removeFtpServer(policy, subnet), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));

    LONG count = 0;
    ServerInfoT* servers = nullptr;
    ASSERT_EQ(policies->getHttpServers(policy, &count, &servers), S_OK);
    ASSERT_EQ(count, 2);
    // "lan" comes first although "dmz" sorts before it: entries keep the order in which they were
    // added, and an update does not move them.
    EXPECT_EQ(Text(servers[0].name), "lan");
    EXPECT_EQ(static_cast<ULONG>(servers[0].address2), 0xFFFFFF00u);
    for (LONG i = 0; i < count; ++i) {
        SysFreeString(servers[i].name);
        SysFreeString(servers[i].domainName);
    }
    CoTaskMemFree(servers);
    // The type and addresses passed here differ from the stored ones, so the removal shows that
    // the name alone decides.
    ASSERT_EQ(policies->removeHttpServer(policy, ServerInfoT{name, serverDomain, nullptr, 0, 0, 0}), S_OK);
    EXPECT_EQ(HttpServerNames(policies, policy), std::vector<std::string>{"dmz"});

    CComBSTR gif(u"GIF image");
    ASSERT_EQ(policies->addFtpObjectType(policy, ObjectTypeInfoT{gif, 1}), S_OK);
    // Sets the highest bit, which makes the LONG negative; the check below compares it as unsigned
    // to see that no bit is lost.
    ASSERT_EQ(policies->updateFtpObjectType(policy, ObjectTypeInfoT{gif, static_cast<LONG>(0x80000001u)}), S_OK);
    ObjectTypeInfoT* types = nullptr;
    ASSERT_EQ(policies->getFtpObjectTypes(policy, &count, &types), S_OK);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(static_cast<ULONG>(types[0].type), 0x80000001u);
    SysFreeString(types[0].name);
    CoTaskMemFree(types);
    EXPECT_EQ(policies->removeHttpObjectType(policy, ObjectTypeInfoT{gif, 1}), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
}

// Whatever is committed comes back from the file unchanged, in this process
// (which parses the new file) and the file is the owner's alone.
TEST_F(SettingsServerTest, EveryKindOfValueRoundTripsThroughTheFile)
{
    // Gathers what a line-based text file finds hard to keep: quotes, backslashes, a newline, a
    // tab, a control character, a letter beyond ASCII, a character that takes two UTF-16 units,
    // and a space at the end that trimming would remove.
    const std::u16string tricky = u"a \"quoted\" \\back\\slash\nline\ttab \x01 \u0451 \U0001F600 end ";
    {
        auto updater = Subset<IUpdaterCfg>(cfg_, PSS_Updater, requestWrite);
        CComBSTR text(tricky), user(u"proxy-user"), password(u"s3cr3t pa$$");
        UpdaterProxyT proxy{1, 0, text, 3128, 1, user, password, nullptr, nullptr, 1};
        ASSERT_EQ(updater->setProxy(proxy), S_OK);
        ASSERT_EQ(updater->setServerUrl(text), S_OK);
        ASSERT_EQ(updater->setSource(sourceFolder), S_OK);
        ASSERT_EQ(cfg_->commitObject(updater), S_OK);

        auto schedule = Subset<IScheduleCfg>(cfg_, PSS_Schedule, requestWrite);
        // The start time is given low half first. The second item has an hour and minute of 65535,
        // which are no time of day: the server has to keep such values as they are and not correct
        // them.
        ScheduleItemT items[2] = {{1, 1, {0x12345678u, 0x01D9ABCDu}, 3, {23, 59}, 1, {7, 5}},
                                  {9, 0, {0, 0}, 0, {65535, 65535}, 0, {0, 0}}};
        ASSERT_EQ(schedule->setSchedule(2, items), S_OK);
        ASSERT_EQ(cfg_->commitObject(schedule), S_OK);

        auto groups = Subset<IGroups>(cfg_, PSS_GroupsPolicies, requestWrite);
        GUID client{};
        ASSERT_EQ(groups->createClient(&client), S_OK);
        ClientInfoT info{client, clientRange, text, static_cast<LONG>(0xFFFFFFFFu), 0x7F000001, text};
        ASSERT_EQ(groups->setClientInfo(info), S_OK);
        ASSERT_EQ(cfg_->commitObject(groups), S_OK);
    }
    auto updater = Subset<IUpdaterCfg>(cfg_, PSS_Updater, requestRead);
    UpdaterProxyT proxy{};
    ASSERT_EQ(updater->getProxy(&proxy), S_OK);
    EXPECT_EQ(std::u16string(proxy.proxyName, SysStringLen(proxy.proxyName)), tricky);
    EXPECT_EQ(Text(proxy.password), "s3cr3t pa$$");
    EXPECT_EQ(proxy.proxyPort, 3128u);
    EXPECT_EQ(proxy.passiveFtp, 1);
    // It was set as null and reads back with length 0, so the test does not tell null from empty.
    EXPECT_EQ(SysStringLen(proxy.isaPassword), 0u);
    // All five strings belong to the caller, including those set as null; SysFreeString accepts
    // null.
    for (BSTR text : {proxy.proxyName, proxy.userName, proxy.password, proxy.isaUserName, proxy.isaPassword})
        SysFreeString(text);
    UpdateSourceT source{};
    EXPECT_EQ(updater->getSource(&source), S_OK);
    EXPECT_EQ(source, sourceFolder);

    auto schedule = Subset<IScheduleCfg>(cfg_, PSS_Schedule, requestRead);
    LONG count = 0;
    ScheduleItemT* items = nullptr;
    ASSERT_EQ(schedule->getSchedule(&count, &items), S_OK);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(items[0].startTime.dwLowDateTime, 0x12345678u);
    EXPECT_EQ(items[0].startTime.dwHighDateTime, 0x01D9ABCDu);
    EXPECT_EQ(items[0].secondTime.hour, 7);
    EXPECT_EQ(items[0].secondTime.minute, 5);
    EXPECT_EQ(items[1].taskID, 9u);
    EXPECT_EQ(items[1].time.hour, 65535);
    CoTaskMemFree(items);

    auto groups = Subset<IGroups>(cfg_, PSS_GroupsPolicies, requestRead);
    ClientInfoT* clients = nullptr;
    ASSERT_EQ(groups->getClients(&count, &clients), S_OK);
    // The default client and the one created above. The new one comes second, so index 1 is
    // checked.
    ASSERT_EQ(count, 2);
    EXPECT_EQ(clients[1].type, clientRange);
    EXPECT_EQ(static_cast<ULONG>(clients[1].address1), 0xFFFFFFFFu);
    EXPECT_EQ(std::u16string(clients[1].description, SysStringLen(clients[1].description)), tricky);
    for (LONG i = 0; i < count; ++i) {
        SysFreeString(clients[i].name);
        SysFreeString(clients[i].description);
    }
    CoTaskMemFree(clients);

    struct stat info {};
    ASSERT_EQ(stat(FilePath().c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also holds. The file keeps the proxy
    // password, so only its owner may read or write it.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((root_ / "settings").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // Readable for a person: the address and the schedule time as written.
    const std::string file = testsupport::ReadFile(FilePath());
    // This is the client's first address, 0xFFFFFFFF, written in dotted form; schedule items are
    // numbered from 1 in the file.
    EXPECT_NE(file.find("Address1 = 255.255.255.255"), std::string::npos) << file;
    EXPECT_NE(file.find("Item.1.Time = 23:59"), std::string::npos) << file;
}

// A client may store any start time in a schedule: each one reads back from
// the file, also those that the date form cannot hold (from the year 10000 on,
// and counts that are no date at all), which the file keeps as numbers.
TEST_F(SettingsServerTest, EveryScheduleStartTimeReadsBack)
{
    // These values sit at the edges: 2650467743999999999 is the last count of 100 ns steps since
    // 1601 that falls in the year 9999, and the next value is the first of the year 10000. After
    // them come the largest signed 64-bit number, the first one that would be negative, and all
    // bits set.
    const ULONGLONG times[] = {0, 1, 0x01D9ABCD12345678ull, 2650467743999999999ull, 2650467744000000000ull,
                               0x7FFFFFFFFFFFFFFFull, 0x8000000000000000ull, ~0ull};
    std::vector<ScheduleItemT> items;
    for (const ULONGLONG time : times) {
        ScheduleItemT item{};
        item.taskID = static_cast<DWORD>(items.size() + 1);
        // The first cast keeps the low 32 bits: 0x01D9ABCD12345678 becomes low 0x12345678 and high
        // 0x01D9ABCD.
        item.startTime = {static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
        items.push_back(item);
    }
    {
        auto schedule = Subset<IScheduleCfg>(cfg_, PSS_Schedule, requestWrite);
        ASSERT_EQ(schedule->setSchedule(static_cast<LONG>(items.size()), items.data()), S_OK);
        ASSERT_EQ(cfg_->commitObject(schedule), S_OK);
    }
    auto schedule = Subset<IScheduleCfg>(cfg_, PSS_Schedule, requestRead);
    ASSERT_TRUE(schedule) << "the file the commit wrote is read again";
    LONG count = 0;
    ScheduleItemT* read = nullptr;
    ASSERT_EQ(schedule->getSchedule(&count, &read), S_OK);
    ASSERT_EQ(count, static_cast<LONG>(items.size()));
    for (LONG i = 0; i < count; ++i) {
        // The high half has to be widened before the shift, because shifting a 32-bit value by 32
        // is undefined.
        const ULONGLONG time = (static_cast<ULONGLONG>(read[i].startTime.dwHighDateTime) << 32) |
                               read[i].startTime.dwLowDateTime;
        // Compared by position, so this also checks that items come back in the order they were
        // set.
        EXPECT_EQ(time, times[i]) << i;
    }
    CoTaskMemFree(read);
}

TEST_F(SettingsServerTest, ACommitIsSeenByASecondProcessAndTheOtherWayRound)
{
    int code = -1;
    // The manager in this process was created before the helper commits, so the next check shows
    // that it picks up a file written by someone else.
    Helper("set-threshold 77", &code);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(Threshold(), 77);
    CommitThreshold(55);
    // The other direction: a new process prints what this one has just committed.
    EXPECT_EQ(Helper("get-threshold", &code), "55\n");
    EXPECT_EQ(code, 0);
}

TEST_F(SettingsServerTest, CommitsFromProcessesAndThreadsAtOnceAreAllKept)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // All threads use the one manager object, but each requests its own write object for every
        // group.
        threads.emplace_back([this, t] {
            // COM is initialised for each thread separately, so the fixture's call does not cover
            // this one.
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            for (int i = 0; i < 8; ++i) {
                auto groups = Subset<IGroups>(cfg_, PSS_GroupsPolicies, requestWrite);
                GUID id{};
                ASSERT_EQ(groups->createGroup(&id), S_OK);
                CComBSTR name(platform::Widen("T" + std::to_string(t) + "-" + std::to_string(i)));
                ASSERT_EQ(groups->setGroupInfo(GroupInfoT{id, name, nullptr}), S_OK);
                ASSERT_EQ(cfg_->commitObject(groups), S_OK);
            }
            CoUninitialize();
        });
    }
    int code = -1;
    // The shell starts both helpers in the background and waits for them, so they commit while the
    // threads above are still at work. A plain wait does not report their exit codes; the counts
    // below are the check.
    testsupport::RunCommand(testsupport::BuildDir() + "/tests/settings_helper add-groups P 12 & " +
                                testsupport::BuildDir() + "/tests/settings_helper add-groups Q 12 & wait",
                            nullptr);
    for (std::thread& thread : threads) thread.join();
    (void)code;
    auto groups = Subset<IGroups>(cfg_, PSS_GroupsPolicies, requestRead);
    const std::vector<std::string> names = GroupNames(groups);
    std::set<std::string> unique(names.begin(), names.end());
    // The default group, 4 threads with 8 groups each, and 2 helpers with 12 each: 1 + 32 + 24 =
    // 57. A commit that overwrote another one would make the number smaller.
    EXPECT_EQ(names.size(), 1u + 32u + 24u);
    // No name occurs twice, so a group stored double cannot hide one that is missing.
    EXPECT_EQ(unique.size(), names.size());
    for (const char* expected : {"P1", "P12", "Q1", "Q12", "T0-0", "T3-7"}) EXPECT_TRUE(unique.count(expected)) << expected;
}

TEST_F(SettingsServerTest, AHandWrittenFileIsReadAndMissingValuesKeepTheirDefaults)
{
    platform::MakeFolders(root_ / "settings");
    // Mixes both line endings, a comment and a hexadecimal number, as an edited file might.
    testsupport::WriteFile(FilePath(), "# by hand\r\n[FtpRules]\r\nFtpThreshold = 12\r\n\r\n[Scanner]\nScanOptions = 0x71\n");
    EXPECT_EQ(Threshold(), 12);
    auto scanner = Subset<IScanMgrCfg>(cfg_, PSS_ScannerMgr, requestRead);
    ULONG options = 0, threads = 0;
    EXPECT_EQ(scanner->getScanOptions(&options), S_OK);
    EXPECT_EQ(scanner->getThreadCount(&threads), S_OK);
    EXPECT_EQ(options, 0x71u);
    // The [Scanner] section is there but names no thread count, so this one value keeps its
    // default of 8.
    EXPECT_EQ(threads, 8u);
    auto groups = Subset<IGroups>(cfg_, PSS_GroupsPolicies, requestRead);
    // A file that says nothing about groups still yields the default group. One that lists a
    // policy but not the built-in ones is refused, as the last test of the file shows.
    EXPECT_EQ(GroupNames(groups).size(), 1u);
}

// Describes one way to damage a good settings file. The name also ends the name of the generated
// test, so it has to be unique and made of letters, digits or underscores.
struct BrokenLine {
    const char* name;
    const char* after;  // the line of a good file after which the text goes; "" appends it
    const char* text;
    int offset;         // the line of the mistake within the text; -1: elsewhere
};

// GoogleTest finds this function by the argument's type; without it, test output would show the
// raw bytes of the struct.
void PrintTo(const BrokenLine& broken, std::ostream* out) { *out << broken.name; }

// Joins the settings fixture with GetParam, so the damage tests can use Threshold, CommitThreshold
// and FilePath.
class DamagedFileTest : public SettingsServerTest, public ::testing::WithParamInterface<BrokenLine> {};

// A file that does not parse is refused, with an error record naming the file
// and the line; the server does not fall back to defaults, and a commit does
// not overwrite it.
TEST_P(DamagedFileTest, IsRefusedWithItsLineUntilRepaired)
{
    // Puts an [FtpRules] section into the file, which some of the damage cases build on, and a
    // value other than the default 8, so that a silent return to defaults would show at the end.
    CommitThreshold(21);
    CComPtr<IUnknown> updater;
    // This write object is obtained while the file is still good and is used again later to try a
    // commit over the damaged one.
    ASSERT_EQ(cfg_->requestObject(PSS_Updater, requestWrite, &updater), S_OK);
    CComQIPtr<IUpdaterCfg> cfgUpdater(updater);
    // The password serves as a marker: several damaged lines contain it, and the error record must
    // not.
    CComBSTR password(u"TopSecret42");
    UpdaterProxyT proxy{1, 0, nullptr, 8080, 1, nullptr, password, nullptr, nullptr, 0};
    ASSERT_EQ(cfgUpdater->setProxy(proxy), S_OK);
    ASSERT_EQ(cfg_->commitObject(updater), S_OK);

    const std::string good = testsupport::ReadFile(FilePath());
    const BrokenLine& broken = GetParam();
    // An empty `after` leaves this at the end of the file, so the text is appended.
    size_t insertAt = good.size();
    if (*broken.after) {
        // The newline in the search makes sure that the match reaches the end of a line, not just
        // the beginning of a longer one.
        const size_t found = good.find(std::string(broken.after) + "\n");
        ASSERT_NE(found, std::string::npos);
        insertAt = found + std::string(broken.after).size() + 1;
    }
    const unsigned line =
        static_cast<unsigned>(std::count(good.begin(), good.begin() + static_cast<long>(insertAt), '\n')) + 1 +
        static_cast<unsigned>(broken.offset);
    const std::string damaged = good.substr(0, insertAt) + broken.text + "\n" + good.substr(insertAt);
    testsupport::WriteFile(FilePath(), damaged);

    const HRESULT badFormat = HRESULT_FROM_WIN32(ERROR_BAD_FORMAT);
    // The threshold is asked for although most cases damage other sections, because one bad line
    // makes the server refuse the whole file. The second attempt must fail the same way without
    // adding a record.
    for (int attempt = 0; attempt < 2; ++attempt) {
        CComPtr<IUnknown> object;
        EXPECT_EQ(cfg_->requestObject(PSS_Rulvane, requestRead, &object), badFormat);
        EXPECT_FALSE(object);
    }
    EXPECT_EQ(cfg_->commitObject(updater), badFormat);
    // Compared byte for byte, so the refused commit has not touched what the person editing the
    // file wrote.
    EXPECT_EQ(testsupport::ReadFile(FilePath()), damaged);

    std::vector<platform::EventRecord> records;
    ASSERT_TRUE(platform::ReadEventLog("Application", records));
    std::vector<std::string> texts;
    for (const auto& record : records)
        if (record.source == "settingsserver") texts.push_back(platform::Narrow(record.strings.at(0)));
    ASSERT_EQ(texts.size(), 1u);  // once, however often it is asked
    EXPECT_NE(texts[0].find(FilePath()), std::string::npos) << texts[0];
    if (broken.offset >= 0) {
        EXPECT_NE(texts[0].find("line " + std::to_string(line) + ":"), std::string::npos) << texts[0];
    }
    // The record may name the place of the mistake but must not quote the line, which can hold a
    // password.
    EXPECT_EQ(texts[0].find("TopSecret42"), std::string::npos) << texts[0];

    testsupport::WriteFile(FilePath(), good);
    // The same manager object reads the repaired file, so neither a restart nor a new object is
    // needed after a repair.
    EXPECT_EQ(Threshold(), 21);
}

// KeyGivenTwice goes in directly after the section header, so the genuine Password line further
// down becomes the duplicate; hence offset -1. 4294967296 is one more than 32 bits can hold, and
// 256 is one more than a part of an address can be. SectionGivenTwice relies on the [FtpRules]
// section that the test commits first. The two cases with offset 1 have a valid header on their
// first line and the mistake on the second: an entry 2 without an entry 1, and a member whose
// client has no section.
INSTANTIATE_TEST_SUITE_P(
    Lines, DamagedFileTest,
    ::testing::Values(BrokenLine{"UnknownKey", "[Updater]", "Colour = 1", 0},
                      BrokenLine{"NotAKeyValueLine", "[Updater]", "Password TopSecret42", 0},
                      BrokenLine{"TextWithoutQuotes", "[Updater]", "Password = TopSecret42", 0},
                      BrokenLine{"UnknownEscape", "[Updater]", "LogPath = \"c:\\ubra\"", 0},
                      BrokenLine{"KeyGivenTwice", "[Updater]", "Password = \"TopSecret42\"", -1},
                      BrokenLine{"NumberOutOfRange", "[FtpRules]", "FtpThreshold = 4294967296", 0},
                      BrokenLine{"BadAddress", "[Client {C1F973AB-E375-4A31-AE42-37AD62B4BC19}]", "Address2 = 1.2.3.256", 0},
                      BrokenLine{"UnknownSection", "", "[Colours]", 0},
                      BrokenLine{"SectionGivenTwice", "", "[FtpRules]", 0},
                      BrokenLine{"EntryOutOfOrder", "", "[Policy {11111111-2222-3333-4444-555555555555}]\nFtpType.2.Type = 1", 1},
                      BrokenLine{"MemberWithoutSection", "",
                                 "[Group {11111111-2222-3333-4444-555555555555}]\n"
                                 "Client.1 = {99999999-2222-3333-4444-555555555555}",
                                 1}),
    [](const ::testing::TestParamInfo<BrokenLine>& info) { return std::string(info.param.name); });

TEST_F(SettingsServerTest, AFileWithoutTheBuiltInsIsRefused)
{
    platform::MakeFolders(root_ / "settings");
    // Each line is well formed; what is wrong is that policies are listed without the built-in
    // ones.
    testsupport::WriteFile(FilePath(), "[Policy {11111111-2222-3333-4444-555555555555}]\nName = \"alone\"\n");
    CComPtr<IUnknown> object;
    // The store settings have nothing to do with policies, yet their request fails too, since the
    // file is accepted or refused as a whole.
    EXPECT_EQ(cfg_->requestObject(PSS_Store, requestRead, &object), HRESULT_FROM_WIN32(ERROR_BAD_FORMAT));
}

}  // namespace
