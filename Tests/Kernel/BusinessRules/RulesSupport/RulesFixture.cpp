#include "RulesFixture.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "Kernel/BusinessRules/CRulvane.h"
#include "Kernel/BusinessRules/RulvaneEx.h"

namespace rulestest {

void RulesFixture::SetUp()
{
    RealServerTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(RegisterServer("libChronex.so"), S_OK);
    // Relative log names of the module land in the root.
    ASSERT_EQ(chdir(root_.path().c_str()), 0);
    cfg_ = CfgMgr();
    ASSERT_TRUE(cfg_);
    scanner_ = new ScriptedScanner();
    watchdog_ = new ScriptedWatchdog(cfg_, scanner_);
    registration_ = std::make_unique<WatchdogRegistration>(watchdog_);
    ASSERT_EQ(registration_->Result(), S_OK);
    clock_ = std::make_unique<ManualClock>();
}

void RulesFixture::TearDown()
{
    registration_.reset();
    if (watchdog_) watchdog_->Release();
    watchdog_ = nullptr;
    if (scanner_) {
        // Every rules object unregistered again.
        EXPECT_EQ(scanner_->Registered(), 0u);
        scanner_->Release();
    }
    scanner_ = nullptr;
    cfg_.Release();
    clock_.reset();
    CoFreeUnusedLibraries();
    EXPECT_EQ(platform::LiveComObjectCount(), 0);
    RealServerTest::TearDown();
}

CComPtr<IRulvaneEx> RulesFixture::NewHttpRules()
{
    CComObject<RulvaneEx>* object = nullptr;
    EXPECT_EQ(CComObject<RulvaneEx>::CreateInstance(&object), S_OK);
    return CComPtr<IRulvaneEx>(object);
}

CComPtr<IRulvane> RulesFixture::NewFtpRules()
{
    CComObject<CRulvane>* object = nullptr;
    EXPECT_EQ(CComObject<CRulvane>::CreateInstance(&object), S_OK);
    return CComPtr<IRulvane>(object);
}

std::unique_ptr<FilterHarness> RulesFixture::Connection(const std::u16string& server, const std::u16string& client)
{
    auto harness = std::make_unique<FilterHarness>();
    harness->Attach(NewHttpRules());
    EXPECT_EQ(harness->Init(client, server), S_OK);
    return harness;
}

namespace {

template <class I>
CComPtr<I> WriteObject(ICfgMgr* cfg, ULONG subset)
{
    CComPtr<IUnknown> object;
    EXPECT_EQ(cfg->requestObject(subset, requestWrite, &object), S_OK);
    CComPtr<I> typed;
    if (object) {
        EXPECT_EQ(object.QueryInterface(&typed), S_OK);
    }
    return typed;
}

}  // namespace

void RulesFixture::TrustHttpServer(const char* address)
{
    CComPtr<IPolicies> policies = WriteObject<IPolicies>(cfg_, PSS_GroupsPolicies);
    ASSERT_TRUE(policies);
    GUID policy{};
    ASSERT_EQ(policies->getDefaultPolicyID(&policy), S_OK);
    unsigned a = 0, b = 0, c = 0, d = 0;
    std::sscanf(address, "%u.%u.%u.%u", &a, &b, &c, &d);
    const LONG number = static_cast<LONG>((a << 24) | (b << 16) | (c << 8) | d);
    CComBSTR name(u"trusted");
    ASSERT_EQ(policies->addHttpServer(policy, ServerInfoT{name, serverAddress, nullptr, number, 0, 0}), S_OK);
    ASSERT_EQ(cfg_->commitObject(policies), S_OK);
}

void RulesFixture::SkipHttpType(ObjectTypeT type)
{
    CComPtr<IPolicies> policies = WriteObject<IPolicies>(cfg_, PSS_GroupsPolicies);
    ASSERT_TRUE(policies);
    GUID policy{};
    ASSERT_EQ(policies->getDefaultPolicyID(&policy), S_OK);
    CComBSTR name(u"skipped");
    ASSERT_EQ(policies->addHttpObjectType(policy, ObjectTypeInfoT{name, static_cast<LONG>(type)}), S_OK);
    ASSERT_EQ(cfg_->commitObject(policies), S_OK);
}

void RulesFixture::SkipFtpType(ObjectTypeT type)
{
    CComPtr<IPolicies> policies = WriteObject<IPolicies>(cfg_, PSS_GroupsPolicies);
    ASSERT_TRUE(policies);
    GUID policy{};
    ASSERT_EQ(policies->getDefaultPolicyID(&policy), S_OK);
    CComBSTR name(u"skipped");
    ASSERT_EQ(policies->addFtpObjectType(policy, ObjectTypeInfoT{name, static_cast<LONG>(type)}), S_OK);
    ASSERT_EQ(cfg_->commitObject(policies), S_OK);
}

void RulesFixture::SetHttpSettings(LONG delay, LONG interval, LONG percent)
{
    CComPtr<IRulvanePropertyEx> http = WriteObject<IRulvanePropertyEx>(cfg_, PSS_RulvaneEx);
    ASSERT_TRUE(http);
    ASSERT_EQ(http->setTrickleDelay(delay), S_OK);
    ASSERT_EQ(http->setKeepAliveInterval(interval), S_OK);
    ASSERT_EQ(http->setHoldBackPercent(percent), S_OK);
    ASSERT_EQ(cfg_->commitObject(http), S_OK);
}

void RulesFixture::SetFtpThreshold(LONG kilobytes)
{
    CComPtr<IRulvaneProperty> ftp = WriteObject<IRulvaneProperty>(cfg_, PSS_Rulvane);
    ASSERT_TRUE(ftp);
    ASSERT_EQ(ftp->setFTPTreshold(kilobytes), S_OK);
    ASSERT_EQ(cfg_->commitObject(ftp), S_OK);
}

size_t RulesFixture::StoreObjects()
{
    namespace fs = std::filesystem;
    size_t count = 0;
    std::error_code error;
    const fs::path store = root_ / "drive_c/ubra/store";
    for (auto it = fs::recursive_directory_iterator(store, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error))
        if (it->is_regular_file(error)) ++count;
    return count;
}

}  // namespace rulestest
