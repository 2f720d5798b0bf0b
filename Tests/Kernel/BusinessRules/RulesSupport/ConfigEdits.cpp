/*
 * Turns single test settings into committed changes of the configuration server. A shared helper
 * requests the subset's object for writing and hands it back typed; the caller sets its values on
 * that object and passes the same one to commitObject. The setters return void, so a failed ASSERT
 * leaves the setter before its commit, and the calling test runs on unless it checks
 * HasFatalFailure.
 */
#include "ConfigEdits.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace rulestest {

namespace {

// Uses EXPECT because ASSERT can't be used in a function that returns a value. A failed request or
// query yields a null pointer, which callers must check before use.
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

LONG Address(const char* dotted)
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    std::sscanf(dotted, "%u.%u.%u.%u", &a, &b, &c, &d);
    return static_cast<LONG>((a << 24) | (b << 16) | (c << 8) | d);
}

// The name's CComBSTR owns the string and must live until the add call returns, as the struct is
// filled from it.
void TrustServer(ICfgMgr* cfg, const char* address, bool ftp)
{
    ASSERT_TRUE(cfg);
    CComPtr<IPolicies> policies = WriteObject<IPolicies>(cfg, PSS_GroupsPolicies);
    ASSERT_TRUE(policies);
    GUID policy{};
    ASSERT_EQ(policies->getDefaultPolicyID(&policy), S_OK);
    CComBSTR name(u"trusted");
    const ServerInfoT server{name, serverAddress, nullptr, Address(address), 0, 0};
    ASSERT_EQ(ftp ? policies->addFtpServer(policy, server) : policies->addHttpServer(policy, server), S_OK);
    ASSERT_EQ(cfg->commitObject(policies), S_OK);
}

}  // namespace

void TrustHttpServer(ICfgMgr* cfg, const char* address) { TrustServer(cfg, address, false); }
void TrustFtpServer(ICfgMgr* cfg, const char* address) { TrustServer(cfg, address, true); }

void SkipType(ICfgMgr* cfg, ObjectTypeT type, bool ftp)
{
    ASSERT_TRUE(cfg);
    CComPtr<IPolicies> policies = WriteObject<IPolicies>(cfg, PSS_GroupsPolicies);
    ASSERT_TRUE(policies);
    GUID policy{};
    ASSERT_EQ(policies->getDefaultPolicyID(&policy), S_OK);
    CComBSTR name(u"skipped");
    const ObjectTypeInfoT entry{name, static_cast<LONG>(type)};
    ASSERT_EQ(ftp ? policies->addFtpObjectType(policy, entry) : policies->addHttpObjectType(policy, entry), S_OK);
    ASSERT_EQ(cfg->commitObject(policies), S_OK);
}

// All three values go into one write object and one commit, so a failed setter commits none of
// them.
void SetHttpSettings(ICfgMgr* cfg, LONG delay, LONG interval, LONG percent)
{
    ASSERT_TRUE(cfg);
    CComPtr<IRulvanePropertyEx> http = WriteObject<IRulvanePropertyEx>(cfg, PSS_RulvaneEx);
    ASSERT_TRUE(http);
    ASSERT_EQ(http->setTrickleDelay(delay), S_OK);
    ASSERT_EQ(http->setKeepAliveInterval(interval), S_OK);
    ASSERT_EQ(http->setHoldBackPercent(percent), S_OK);
    ASSERT_EQ(cfg->commitObject(http), S_OK);
}

void SetFtpThreshold(ICfgMgr* cfg, LONG kilobytes)
{
    ASSERT_TRUE(cfg);
    CComPtr<IRulvaneProperty> ftp = WriteObject<IRulvaneProperty>(cfg, PSS_Rulvane);
    ASSERT_TRUE(ftp);
    ASSERT_EQ(ftp->setFTPTreshold(kilobytes), S_OK);
    ASSERT_EQ(cfg->commitObject(ftp), S_OK);
}

void SetScanner(ICfgMgr* cfg, LONG queueSize, LONG threads)
{
    ASSERT_TRUE(cfg);
    CComPtr<IScanMgrCfg> scanner = WriteObject<IScanMgrCfg>(cfg, PSS_ScannerMgr);
    ASSERT_TRUE(scanner);
    ASSERT_EQ(scanner->setQueueSize(queueSize), S_OK);
    ASSERT_EQ(scanner->setThreadCount(threads), S_OK);
    ASSERT_EQ(cfg->commitObject(scanner), S_OK);
}

}  // namespace rulestest
