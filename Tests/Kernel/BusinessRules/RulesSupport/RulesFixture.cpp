/*
 * Sets up rules objects in the test's process against a real configuration server, with a fake
 * watchdog and scanner and a manual clock. The fake watchdog is registered under the real class
 * id, so activating that class reaches the fakes. Teardown undoes this and checks that no scanner
 * registration or COM object is left, so tests must drop their rules objects first.
 */
#include "RulesFixture.h"

#include <unistd.h>

#include <filesystem>

#include "Kernel/BusinessRules/CRulvane.h"
#include "Kernel/BusinessRules/RulvaneEx.h"

namespace rulestest {

void RulesFixture::SetUp()
{
    RealServerTest::SetUp();
    // A fatal failure in the base leaves only the base's SetUp, so it has to be checked here.
    if (HasFatalFailure()) return;
    ASSERT_EQ(RegisterServer("libChronex.so"), S_OK);
    // Relative log names of the module land in the root.
    ASSERT_EQ(chdir(root_.path().c_str()), 0);
    cfg_ = CfgMgr();
    ASSERT_TRUE(cfg_);
    scanner_ = new fakes::FakeScannerMgr();
    watchdog_ = new fakes::FakeWatchdog(cfg_, scanner_);
    registration_ = std::make_unique<fakes::ClassRegistration>(CLSID_Watchdog, watchdog_, CLSCTX_LOCAL_SERVER);
    ASSERT_EQ(registration_->Result(), S_OK);
    clock_ = std::make_unique<ManualClock>();
}

void RulesFixture::TearDown()
{
    // The registration goes first, so the class no longer leads to the fake about to be released.
    // The null checks cover a SetUp that stopped early.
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
    // Counted after the fixture's own references are released, as they would otherwise show up as
    // leaks.
    EXPECT_EQ(platform::LiveComObjectCount(), 0);
    RealServerTest::TearDown();
}

CComPtr<IRulvaneEx> RulesFixture::NewHttpRules()
{
    CComObject<RulvaneEx>* object = nullptr;
    EXPECT_EQ(CComObject<RulvaneEx>::CreateInstance(&object), S_OK);
    // CreateInstance returns an object with no references; the smart pointer takes the first.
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

size_t RulesFixture::StoreObjects()
{
    namespace fs = std::filesystem;
    size_t count = 0;
    // With the error code, a store folder that doesn't exist counts as 0 files instead of
    // throwing.
    std::error_code error;
    const fs::path store = root_ / "drive_c/ubra/store";
    for (auto it = fs::recursive_directory_iterator(store, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error))
        if (it->is_regular_file(error)) ++count;
    return count;
}

}  // namespace rulestest
