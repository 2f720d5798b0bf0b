// The configuration client against the real configuration server: the
// defaults of a fresh machine, and what the console's commits change for the
// next test or the next rules object.
#include <gtest/gtest.h>

#include "Configuration/Configuration/ConfigFtp.h"
#include "Configuration/Configuration/ConfigHttp.h"
#include "Fakes/FakeCfgMgr.h"
#include "RealServers.h"

namespace {

using fakes::Ip;

// Fixture holding one reference to the configuration server, taken after the base set-up and
// dropped before the base teardown. Tests edit through write objects from Write(), commit them on
// cfg_, then check what the ConfigFtp and ConfigHttp objects answer.
class ConfigOnRealServer : public rulestest::RealServerTest {
protected:
    void SetUp() override
    {
        RealServerTest::SetUp();
        cfg_ = CfgMgr();
        // A fatal failure here makes gtest skip the test body, so the tests use cfg_ unchecked.
        // TearDown still runs.
        ASSERT_TRUE(cfg_);
    }
    void TearDown() override
    {
        // Released by hand because the member's own destructor would run only after the base
        // teardown has finished.
        cfg_.Release();
        RealServerTest::TearDown();
    }

    // A write object of the groups and policies, as the console's sheets use it.
    template <class I>
    CComPtr<I> Write(ULONG subset)
    {
        // The object is requested as IUnknown and then queried for I. EXPECT is used since ASSERT
        // cannot return from a function with a result; on failure the caller gets null and has to
        // check it.
        CComPtr<IUnknown> object;
        EXPECT_EQ(cfg_->requestObject(subset, requestWrite, &object), S_OK);
        CComPtr<I> typed;
        if (object) {
            EXPECT_EQ(object.QueryInterface(&typed), S_OK);
        }
        return typed;
    }

    CComPtr<ICfgMgr> cfg_;
};

TEST_F(ConfigOnRealServer, FreshMachineScansEverythingWithTheDefaultSettings)
{
    ConfigFtp ftp;
    ConfigHttp http;
    ftp.Init(cfg_, CComBSTR(u"10.0.0.1"), CComBSTR(u"10.1.1.1"));
    http.Init(cfg_, CComBSTR(u"10.0.0.1"), CComBSTR(u"www.example.com"));
    std::vector<GUID> policies;
    ASSERT_EQ(ftp.getClientPolicies("10.0.0.1", policies), S_OK);
    EXPECT_EQ(policies.size(), 1u);  // the default client's group is in the default policy
    EXPECT_TRUE(ftp.mustScanServer());
    EXPECT_TRUE(ftp.mustScanType(otypeGif));
    EXPECT_TRUE(http.mustScanServer());
    EXPECT_EQ(ftp.getThreshold(), 8192u);
    EXPECT_EQ(http.getTrickleDelay(), 300u);
    EXPECT_EQ(http.getKeepAliveInterval(), 60u);
    EXPECT_EQ(http.getHoldBackPercent(), 10u);
    CComBSTR infected;
    // Attach takes over the returned string without copying it, so CComBSTR frees it.
    infected.Attach(http.getInfectedPage());
    std::string page;
    CHttpSettings::MakeInfectedPage(page, infected, "http://x/<script>", "EICAR");
    // The quotes come from the template and stay as they are; only the inserted URL has its angle
    // brackets turned into entities.
    EXPECT_NE(page.find("\"http://x/&lt;script&gt;\" is infected with EICAR virus"), std::string::npos) << page;
}

TEST_F(ConfigOnRealServer, CommittedListsReachTheNextTest)
{
    ConfigFtp ftp;
    ConfigHttp http;
    ftp.Init(cfg_, CComBSTR(u"10.0.0.1"), CComBSTR(u"10.1.1.1"));
    http.Init(cfg_, CComBSTR(u"10.0.0.1"), CComBSTR(u"10.1.1.1"));
    // Checked before the commit, so that the false further down can only come from the new list
    // entries.
    ASSERT_TRUE(ftp.mustScanServer());

    // The default policy trusts FTP server 10.1.1.1 and skips FTP GIF objects;
    // a client of its own at 192.168.5.5 is in a group of no policy.
    {
        CComPtr<IGroups> groups = Write<IGroups>(PSS_GroupsPolicies);
        ASSERT_TRUE(groups);
        // Another interface of the same write object, so the single commit below carries both the
        // policy and the group edits.
        CComQIPtr<IPolicies> policies(groups.p);
        GUID policy{}, group{}, client{};
        ASSERT_EQ(policies->getDefaultPolicyID(&policy), S_OK);
        CComBSTR name(u"ftp-mirror"), gif(u"GIF");
        ASSERT_EQ(policies->addFtpServer(policy, ServerInfoT{name, serverAddress, nullptr, Ip("10.1.1.1"), 0, 0}), S_OK);
        ASSERT_EQ(policies->addFtpObjectType(policy, ObjectTypeInfoT{gif, otypeGif}), S_OK);
        ASSERT_EQ(groups->createGroup(&group), S_OK);
        ASSERT_EQ(groups->createClient(&client), S_OK);
        CComBSTR clientName(u"lab");
        ASSERT_EQ(groups->setClientInfo(ClientInfoT{client, clientAddress, clientName, Ip("192.168.5.5"), 0, nullptr}),
                  S_OK);
        ASSERT_EQ(groups->addClientToGroup(group, client), S_OK);
        ASSERT_EQ(cfg_->commitObject(groups), S_OK);
    }
    // The same ftp object, not initialised again, answers from the committed lists.
    EXPECT_FALSE(ftp.mustScanServer());
    EXPECT_FALSE(ftp.mustScanType(otypeGif));
    EXPECT_TRUE(ftp.mustScanType(otypeJpeg));
    EXPECT_TRUE(http.mustScanServer());  // the HTTP list is a list of its own
    // Only the client changes. The same server and object type are scanned again, which shows that
    // the exemptions follow the client's policy.
    ftp.SetTexts(u"192.168.5.5", u"10.1.1.1");
    EXPECT_TRUE(ftp.mustScanServer());
    EXPECT_TRUE(ftp.mustScanType(otypeGif));
}

TEST_F(ConfigOnRealServer, CommittedSettingsReachTheNextRulesObject)
{
    ConfigFtp before;
    before.Init(cfg_, nullptr, nullptr);
    EXPECT_EQ(before.getThreshold(), 8192u);
    {
        CComPtr<IRulvaneProperty> ftp = Write<IRulvaneProperty>(PSS_Rulvane);
        ASSERT_TRUE(ftp);
        // Set in kilobytes but read by getThreshold in bytes: 1024 * 1024 = 1048576.
        ASSERT_EQ(ftp->setFTPTreshold(1024), S_OK);
        ASSERT_EQ(cfg_->commitObject(ftp), S_OK);
        CComPtr<IRulvanePropertyEx> http = Write<IRulvanePropertyEx>(PSS_RulvaneEx);
        ASSERT_TRUE(http);
        // The server accepts and commits 100, but the client takes 99 at most, so the read below
        // gives the default of 10.
        ASSERT_EQ(http->setHoldBackPercent(100), S_OK);
        ASSERT_EQ(http->setKeepAliveInterval(86399), S_OK);
        ASSERT_EQ(http->setErrorPage(CComBSTR(u"<p>%ERR% %ERR_TEXT%</p>")), S_OK);
        ASSERT_EQ(cfg_->commitObject(http), S_OK);
    }
    EXPECT_EQ(before.getThreshold(), 8192u);  // read once per object
    ConfigFtp after;
    after.Init(cfg_, nullptr, nullptr);
    EXPECT_EQ(after.getThreshold(), 1048576u);
    ConfigHttp http;
    http.Init(cfg_, nullptr, nullptr);
    EXPECT_EQ(http.getHoldBackPercent(), 10u);
    EXPECT_EQ(http.getKeepAliveInterval(), 86399u);
    CComBSTR error;
    error.Attach(http.getErrorPage());
    std::string page;
    // E_FAIL fills %ERR% as 0x80004005. The text is escaped, while the template's own markup is
    // kept.
    CHttpSettings::MakeErrorPage(page, error, E_FAIL, "E_FAIL & <more>");
    EXPECT_EQ(page, "<p>0x80004005 E_FAIL &amp; &lt;more&gt;</p>");
}

}  // namespace
