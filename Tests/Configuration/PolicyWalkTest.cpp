// Trusted servers and skipped types against configurations of clients,
// groups and policies: how a connection's client finds its policies, and
// what each policy's lists then decide.
#include <gtest/gtest.h>

#include <functional>

#include "Common/Codes/ResultCodes.h"
#include "ConfigTestSupport.h"
#include "Configuration/Configuration/ConfigFtp.h"
#include "Configuration/Configuration/ConfigHttp.h"

namespace {

using fakes::Id;
using fakes::Ip;
using Model = fakes::CfgModel;

// The numbers only have to differ, so that a group, a policy and a client can never be taken for
// one another. Clients, groups and policies are joined by these ids alone: a client reaches a
// policy when both list the same group.
const GUID kGroupA = Id(101), kGroupB = Id(102), kPolicy1 = Id(201), kPolicy2 = Id(202);
const GUID kClient1 = Id(1), kClient2 = Id(2);

// One policy (kPolicy1, in kGroupA) that trusts FTP server 10.1.1.1 and skips
// FTP GIF objects; the client records decide who reaches it.
void OnePolicy(Model& m)
{
    // Each assignment replaces the whole list, so a case that wants other policies, groups or
    // lists has to set them after this call, or they are overwritten.
    m.policies = {kPolicy1};
    m.policyGroups[kPolicy1] = {kGroupA};
    m.ftpServers[kPolicy1] = {{serverAddress, u"", Ip("10.1.1.1")}};
    m.ftpTypes[kPolicy1] = {otypeGif};
}
// Makes `client` the only client record and links it to kPolicy1 through kGroupA. Whether a
// connection gets the policy then depends only on whether its client text matches this one record,
// unless the case goes on to change the model.
void ClientInGroupA(Model& m, fakes::CfgClient client)
{
    OnePolicy(m);
    m.clients = {client};
    m.clientGroups[client.id] = {kGroupA};
}

// One row of the table: a configuration, the two texts of a connection and the two expected
// answers. True means "scan", so a trusted server or a skipped type is written as false.
struct Case {
    // Also becomes the last part of the test's name, so it must be unique in the table and hold
    // only letters, digits and underscores.
    const char* name;
    std::function<void(Model&)> configure;
    const char16_t* client;
    const char16_t* server;
    bool scanServer;           // ConfigFtp::mustScanServer
    ObjectTypeT type;
    bool scanType;             // ConfigFtp::mustScanType
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case;
// without it a failure would show the row as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"UserNameMatchesAZeroAddressRecord",
     [](Model& m) { ClientInGroupA(m, {kClient1, clientAddress, u"", Ip("0.0.0.0")}); }, u"alice", u"10.1.1.1",
     false, otypeGif, false},
    {"UserNameMatchesASubnetWithNetworkZero",
     [](Model& m) { ClientInGroupA(m, {kClient1, clientSubnet, u"", 0, Ip("255.0.0.0")}); }, u"alice",
     u"10.1.1.1", false, otypeGif, false},
    {"UserRecordMatchesWithoutRegardToCase",
     [](Model& m) { ClientInGroupA(m, {kClient1, clientUser, u"Alice"}); }, u"ALICE", u"10.1.1.1", false,
     otypeGif, false},
    {"AddressRecordMissesAnotherAddress",
     [](Model& m) { ClientInGroupA(m, {kClient1, clientAddress, u"", Ip("192.168.1.5")}); }, u"192.168.1.6",
     u"10.1.1.1", true, otypeGif, true},
    {"SubnetRecordTakesItsNetwork",
     [](Model& m) { ClientInGroupA(m, {kClient1, clientSubnet, u"", Ip("192.168.1.0"), Ip("255.255.255.0")}); },
     u"192.168.1.77", u"10.1.1.1", false, otypeGif, false},
    {"SubnetRecordMissesTheNextNetwork",
     [](Model& m) { ClientInGroupA(m, {kClient1, clientSubnet, u"", Ip("192.168.1.0"), Ip("255.255.255.0")}); },
     u"192.168.2.77", u"10.1.1.1", true, otypeGif, true},
    {"RangeIsComparedUnsignedAcrossTheSignBit",
     [](Model& m) { ClientInGroupA(m, {kClient1, clientRange, u"", Ip("10.0.0.1"), Ip("200.0.0.1")}); },
     u"150.0.0.1", u"10.1.1.1", false, otypeGif, false},
    {"RangeEndsAreIncluded",
     [](Model& m) { ClientInGroupA(m, {kClient1, clientRange, u"", Ip("200.0.0.1"), Ip("200.0.0.9")}); },
     u"200.0.0.9", u"10.1.1.1", false, otypeGif, false},
    {"RangeMissesTheAddressAfterIt",
     [](Model& m) { ClientInGroupA(m, {kClient1, clientRange, u"", Ip("200.0.0.1"), Ip("200.0.0.9")}); },
     u"200.0.0.10", u"10.1.1.1", true, otypeGif, true},
    {"UnknownClientTypeNeverMatches",
     [](Model& m) { ClientInGroupA(m, {kClient1, static_cast<ClientTypeT>(9), u"", 0, 0}); }, u"0.0.0.0",
     u"10.1.1.1", true, otypeGif, true},
    {"UnmatchedClientTakesTheDefaultClientsGroups",
     [](Model& m) {
         ClientInGroupA(m, {kClient1, clientAddress, u"", Ip("192.168.1.5")});
         m.clientGroups[DefaultClientID] = {kGroupA};
     },
     u"10.9.9.9", u"10.1.1.1", false, otypeGif, false},
    {"MatchedClientDoesNotTakeTheDefaultClientsGroups",
     [](Model& m) {
         // The client's record matches but has no groups. The default client's groups stand in
         // only for a missing match, not for a match without groups, so no policy applies.
         OnePolicy(m);
         m.clients = {{kClient1, clientAddress, u"", Ip("10.9.9.9")}};
         m.clientGroups[DefaultClientID] = {kGroupA};
     },
     u"10.9.9.9", u"10.1.1.1", true, otypeGif, true},
    {"MatchingRecordWithANullIdAddsNoGroups",
     [](Model& m) {
         // kGroupA is given to both the null id and the default client, so either path would reach
         // the policy. The expected scan shows that the record adds no groups, yet still counts as
         // a match and keeps the default client out.
         ClientInGroupA(m, {GUID_NULL, clientAddress, u"", Ip("10.9.9.9")});
         m.clientGroups[GUID_NULL] = {kGroupA};
         m.clientGroups[DefaultClientID] = {kGroupA};
     },
     u"10.9.9.9", u"10.1.1.1", true, otypeGif, true},
    {"DomainMatchesTheWholeServerTextWithoutRegardToCase",
     [](Model& m) {
         ClientInGroupA(m, {kClient1, clientUser, u"alice"});
         m.ftpServers[kPolicy1] = {{serverDomain, u"ftp.example.com"}};
     },
     u"alice", u"FTP.Example.COM", false, otypeGif, false},
    {"DomainThatIsOnlyASuffixOfTheServerDoesNotMatch",
     [](Model& m) {
         // The server is scanned because "example.com" is only the end of its name, while the GIF
         // is still skipped: the policy was reached and only its server list did not match.
         ClientInGroupA(m, {kClient1, clientUser, u"alice"});
         m.ftpServers[kPolicy1] = {{serverDomain, u"example.com"}};
     },
     u"alice", u"ftp.example.com", true, otypeGif, false},
    {"ServerSubnetAndRange",
     [](Model& m) {
         ClientInGroupA(m, {kClient1, clientUser, u"alice"});
         m.ftpServers[kPolicy1] = {{serverSubnet, u"", Ip("172.16.0.0"), Ip("255.255.0.0")},
                                   {serverRange, u"", Ip("10.0.0.1"), Ip("10.0.0.5")}};
     },
     u"alice", u"172.16.44.1", false, otypeGif, false},
    {"ServerRangeIsComparedUnsigned",
     [](Model& m) {
         ClientInGroupA(m, {kClient1, clientUser, u"alice"});
         m.ftpServers[kPolicy1] = {{serverRange, u"", Ip("100.0.0.0"), Ip("220.0.0.0")}};
     },
     u"alice", u"210.1.2.3", false, otypeGif, false},
    {"ServerNameAgainstAZeroAddressRecord",
     [](Model& m) {
         // A server name is no address and counts as 0, just as a client name does, so it matches
         // an address record of 0.
         ClientInGroupA(m, {kClient1, clientUser, u"alice"});
         m.ftpServers[kPolicy1] = {{serverAddress, u"", 0}};
     },
     u"alice", u"ftp.example.com", false, otypeGif, false},
    {"TypeEntryWithBit31SetIsIgnored",
     [](Model& m) {
         ClientInGroupA(m, {kClient1, clientUser, u"alice"});
         m.ftpTypes[kPolicy1] = {static_cast<LONG>(0x80000000u | otypeGif)};
     },
     u"alice", u"10.1.1.2", true, otypeGif, true},
    {"TypeEntryMatchesOnlyItsOwnType",
     [](Model& m) { ClientInGroupA(m, {kClient1, clientUser, u"alice"}); }, u"alice", u"10.1.1.2", true,
     otypeJpeg, true},
    {"TypeEntryNoneMatchesObjectsWithoutASignature",
     [](Model& m) {
         ClientInGroupA(m, {kClient1, clientUser, u"alice"});
         m.ftpTypes[kPolicy1] = {otypeUnknown, otypeNone};
     },
     u"alice", u"10.1.1.2", true, otypeNone, false},
    {"SecondPolicyOfTheClientTrustsTheServer",
     [](Model& m) {
         ClientInGroupA(m, {kClient1, clientUser, u"alice"});
         m.policies = {kPolicy1, kPolicy2};
         m.policyGroups[kPolicy2] = {kGroupB, kGroupA};
         m.ftpServers[kPolicy2] = {{serverAddress, u"", Ip("10.1.1.2")}};
     },
     u"alice", u"10.1.1.2", false, otypeGif, false},
    {"PolicyOfAnotherGroupDoesNotApply",
     [](Model& m) {
         ClientInGroupA(m, {kClient1, clientUser, u"alice"});
         m.policyGroups[kPolicy1] = {kGroupB};
     },
     u"alice", u"10.1.1.1", true, otypeGif, true},
    {"MissingSubsetIsEmpty",
     [](Model& m) {
         // The model still holds a policy that would trust the server; the refused request alone
         // makes the configuration count as empty.
         ClientInGroupA(m, {kClient1, clientUser, u"alice"});
         m.groupsPoliciesRequest = CFG_E_NOOBJECT;
     },
     u"alice", u"10.1.1.1", true, otypeGif, true},
    {"FailingSubsetRequestScans",
     [](Model& m) {
         ClientInGroupA(m, {kClient1, clientUser, u"alice"});
         m.groupsPoliciesRequest = E_ACCESSDENIED;
     },
     u"alice", u"10.1.1.1", true, otypeGif, true},
};

// Joins the scripted server and its leak checks to the table, so each row starts with an empty
// model and a new machine root.
class PolicyTable : public ConfigClientTest, public ::testing::WithParamInterface<Case> {};

TEST_P(PolicyTable, FtpServerAndTypeTests)
{
    const Case& c = GetParam();
    // The fake server reads model_ itself, so the row has to fill it before the first question is
    // asked.
    c.configure(model_);
    ConfigFtp ftp;
    ASSERT_EQ(ftp.Init(server_, CComBSTR(c.client), CComBSTR(c.server)), S_OK);
    EXPECT_EQ(ftp.mustScanServer(), c.scanServer);
    EXPECT_EQ(ftp.mustScanType(c.type), c.scanType);
}

// The HTTP client reads the HTTP lists of the same policies.
TEST_P(PolicyTable, HttpServerAndTypeTestsReadTheHttpLists)
{
    const Case& c = GetParam();
    c.configure(model_);
    // The copies must come before the clearing. With the FTP lists empty, the row's answers can
    // come only from the HTTP lists, and the FTP client below must scan everything.
    model_.httpServers = model_.ftpServers;
    model_.httpTypes = model_.ftpTypes;
    model_.ftpServers.clear();
    model_.ftpTypes.clear();
    ConfigHttp http;
    ConfigFtp ftp;
    ASSERT_EQ(http.Init(server_, CComBSTR(c.client), CComBSTR(c.server)), S_OK);
    ASSERT_EQ(ftp.Init(server_, CComBSTR(c.client), CComBSTR(c.server)), S_OK);
    EXPECT_EQ(http.mustScanServer(), c.scanServer);
    EXPECT_EQ(http.mustScanType(c.type), c.scanType);
    EXPECT_TRUE(ftp.mustScanServer());
    EXPECT_TRUE(ftp.mustScanType(c.type));
}

// Names each test after its row instead of its index, so a row can be added or moved without
// renaming the others.
INSTANTIATE_TEST_SUITE_P(Configurations, PolicyTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A failure anywhere in the walk answers "scan", even where another policy
// would have trusted the server or skipped the type.
class ReadFailure : public ConfigClientTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ReadFailure, AnswersScan)
{
    ClientInGroupA(model_, {kClient1, clientUser, u"alice"});
    model_.policies = {kPolicy1, kPolicy2};
    model_.policyGroups[kPolicy2] = {kGroupA};
    // A std::string, so that the comparisons below compare the text and not two pointers.
    const std::string method = GetParam();
    model_.failures[method] = E_FAIL;
    ConfigFtp ftp;
    ftp.Init(server_, CComBSTR(u"alice"), CComBSTR(u"10.1.1.1"));
    // A failure in the shared part of the walk makes both answers "scan". The two list calls each
    // serve one question: when getFtpObjectTypes fails the server is still trusted, and when
    // getFtpServers fails the GIF is still skipped.
    EXPECT_EQ(ftp.mustScanServer(), method != "getFtpObjectTypes");
    EXPECT_EQ(ftp.mustScanType(otypeGif), method != "getFtpServers");
}

INSTANTIATE_TEST_SUITE_P(Calls, ReadFailure,
                         ::testing::Values("getClients", "getClientGroups", "getPolicies", "getPolicyGroups",
                                           "getFtpServers", "getFtpObjectTypes"));

TEST_F(ConfigClientTest, ClientMatchingTwoRecordsGetsTheGroupsOfBothAndAPolicyTwice)
{
    // "alice" matches the user record by name and the subnet record as address 0, since 0 under
    // mask 0 equals network 0.
    model_.clients = {{kClient1, clientUser, u"alice"}, {kClient2, clientSubnet, u"", 0, 0}};
    model_.clientGroups[kClient1] = {kGroupA};
    model_.clientGroups[kClient2] = {kGroupB};
    model_.clientGroups[DefaultClientID] = {Id(199)};
    model_.policies = {kPolicy1, kPolicy2};
    model_.policyGroups[kPolicy1] = {kGroupA, kGroupB};
    model_.policyGroups[kPolicy2] = {kGroupB};
    ConfigFtp ftp;
    ftp.Init(server_, nullptr, nullptr);
    std::vector<GUID> policies;
    ASSERT_EQ(ftp.getClientPolicies("alice", policies), S_OK);
    // kPolicy1 shares two groups with the client and is listed once for each; kPolicy2 shares only
    // kGroupB. Repeats are kept, so a caller must not take the length for the number of different
    // policies.
    EXPECT_EQ(policies, (std::vector<GUID>{kPolicy1, kPolicy1, kPolicy2}));
}

TEST_F(ConfigClientTest, MissingSubsetGivesNoPoliciesAndNoFailure)
{
    model_.groupsPoliciesRequest = CFG_E_NOOBJECT;
    ConfigFtp ftp;
    ftp.Init(server_, nullptr, nullptr);
    // Starts with an entry to show that the call empties the list and does not append to it.
    std::vector<GUID> policies{kPolicy1};
    EXPECT_EQ(ftp.getClientPolicies("10.0.0.1", policies), S_OK);
    EXPECT_TRUE(policies.empty());
    CComPtr<IGroups> groups;
    // A missing subset gives S_OK with a null pointer, so a caller must test the pointer as well
    // as the result.
    EXPECT_EQ(ftp.GetIGroupsRead(&groups), S_OK);
    EXPECT_FALSE(groups);
}

TEST_F(ConfigClientTest, WalkFailuresAnswerEFail)
{
    ClientInGroupA(model_, {kClient1, clientUser, u"alice"});
    ConfigFtp ftp;
    ftp.Init(server_, nullptr, nullptr);
    std::vector<GUID> policies;
    model_.failures["getPolicyGroups"] = E_ACCESSDENIED;
    EXPECT_EQ(ftp.getClientPolicies("alice", policies), E_FAIL);
    // Assigning the whole map also drops the getPolicyGroups failure, so this answer comes from
    // getClients alone. Both codes end as E_FAIL: the walk does not pass on the server's own code.
    model_.failures = {{"getClients", E_OUTOFMEMORY}};
    EXPECT_EQ(ftp.getClientPolicies("alice", policies), E_FAIL);
}

TEST_F(ConfigClientTest, SubsetAccessWithoutAServerOrWithAFailureAnswersAsItCame)
{
    ConfigHttp http;
    CComPtr<IPolicies> policies;
    // Before Init there is no server to ask, which gives E_FAIL; once there is one, a failed
    // request keeps its own code, unlike a failure in the walk.
    EXPECT_EQ(http.GetIPoliciesRead(&policies), E_FAIL);
    http.Init(server_, nullptr, nullptr);
    model_.rulvaneExRequest = E_ACCESSDENIED;
    CComPtr<IRulvanePropertyEx> property;
    EXPECT_EQ(http.GetIRulvanePropertyExRead(&property), E_ACCESSDENIED);
    EXPECT_FALSE(property);
    EXPECT_EQ(http.GetIPoliciesRead(&policies), S_OK);
    EXPECT_TRUE(policies);
    // After Release nothing is held: every test scans.
    ClientInGroupA(model_, {kClient1, clientUser, u"alice"});
    http.Release();
    EXPECT_EQ(http.clientText(), std::u16string_view(u"")) ;
    EXPECT_TRUE(http.mustScanServer());
}

TEST_F(ConfigClientTest, TextThatIsNoAddressGivesTheWarningOnEveryTestAndTheWalkGoesOn)
{
    ClientInGroupA(model_, {kClient1, clientAddress, u"", 0});
    ConfigFtp ftp;
    ftp.Init(server_, CComBSTR(u"alice"), CComBSTR(u"10.1.1.1"));
    EXPECT_FALSE(ftp.mustScanServer());
    EXPECT_FALSE(ftp.mustScanType(otypeGif));
    // One warning for each of the two questions, because the client text is converted anew each
    // time. The server text is a valid address and gives none.
    EXPECT_EQ(Count("inet_addr of alice FAILED"), 2u) << Log();
    EXPECT_EQ(Count("inet_addr of 10.1.1.1 FAILED"), 0u);
    ftp.SetTexts(u"10.0.0.7", u"ftp.example.com");
    EXPECT_TRUE(ftp.mustScanServer());
    EXPECT_EQ(Count("inet_addr of ftp.example.com FAILED"), 1u) << Log();
}

// The web filter changes both texts for every request of one connection.
TEST_F(ConfigClientTest, SetTextsChangesTheClientAndServerOfLaterTests)
{
    ClientInGroupA(model_, {kClient1, clientAddress, u"", Ip("192.168.7.7")});
    model_.httpServers[kPolicy1] = {{serverDomain, u"intranet"}};
    ConfigHttp http;
    http.Init(server_, nullptr, nullptr);
    // With neither text set, the client does not match the address record and the answer is
    // "scan".
    EXPECT_TRUE(http.mustScanServer());
    http.SetTexts(u"192.168.7.7", u"intranet");
    EXPECT_FALSE(http.mustScanServer());
    // From here one text at a time is wrong, first the client and then the server, so trust is
    // shown to need both.
    http.SetTexts(u"192.168.7.8", u"intranet");
    EXPECT_TRUE(http.mustScanServer());
    http.SetTexts(u"192.168.7.7", u"www.intranet");
    EXPECT_TRUE(http.mustScanServer());
}

// Nothing is cached: a change in the configuration reaches the next test.
TEST_F(ConfigClientTest, EveryTestReadsTheConfigurationAfresh)
{
    ClientInGroupA(model_, {kClient1, clientUser, u"alice"});
    ConfigFtp ftp;
    ftp.Init(server_, CComBSTR(u"alice"), CComBSTR(u"10.1.1.1"));
    EXPECT_FALSE(ftp.mustScanServer());
    // The same object is asked again without a new Init, so an answer kept from the first question
    // would still be "trusted" and fail the next check.
    model_.ftpServers[kPolicy1].clear();
    EXPECT_TRUE(ftp.mustScanServer());
}

}  // namespace
