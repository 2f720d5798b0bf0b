// The scanner manager end to end with the real engine and databases that the
// test writes: verdicts and virus names reach the client's sink.
#include <chrono>
#include <thread>

#include "Common/Codes/ResultCodes.h"
#include "Platform/Base/Machine.h"
#include "Platform/Base/Strings.h"
#include "ScannerFixture.h"
#include "TestDatabases.h"

namespace scannertest {
namespace {

// Writes a few signature databases, has the manager load them with the real engine, and checks the
// results that reach the sink. ScriptedEngine answers false, so the fixture's SetUp registers the
// real engine's library. Each test writes the databases before WaitReady, because that call makes
// the manager, which then loads them. One test scans for a registered client and changes the scan
// options; the other hands its sink over with each task and reloads.
class ClamScanTest : public ScannerTest {
protected:
    bool ScriptedEngine() const override { return false; }
};

TEST_F(ClamScanTest, VerdictsAndVirusNames)
{
    enginetest::WriteDatabases(bases_);
    ASSERT_TRUE(WaitReady());
    auto sink = fakes::Make<Sink>();
    GUID client{};
    ASSERT_EQ(Manager()->registerScannerClient(sink, &client), S_OK);

    const Verdict eicar = sink->Of(ScanEx(enginetest::EicarText(), client));
    // Here rfind with position 0 is a prefix test: whatever follows the expected name is accepted.
    EXPECT_EQ(eicar.result, sresultInfected);
    EXPECT_EQ(eicar.virus.rfind("Test.EICAR", 0), 0u) << eicar.virus;
    const Verdict own = sink->Of(ScanEx("x " + enginetest::OwnPattern() + " y", client, scanNoCure));
    EXPECT_EQ(own.result, sresultInfected);
    EXPECT_EQ(own.virus.rfind("Test.OwnPattern", 0), 0u) << own.virus;
    const Verdict clean = sink->Of(ScanEx("plain text", client));
    EXPECT_EQ(clean.result, sresultClean);
    EXPECT_EQ(clean.virus, "");

    ASSERT_TRUE(platform::MakeFolders(root_ / "zips"));
    ASSERT_TRUE(enginetest::MakeZip(root_ / "zips", "inner.com", enginetest::EicarText() + std::string(4000, ' '),
                                    root_ / "zips/a.zip"));
    const std::string zip = testsupport::ReadFile(root_ / "zips/a.zip");
    // The scan options are still 0, and with them archives are opened. The same bytes come back
    // clean once the options change below.
    const Verdict zipped = sink->Of(ScanEx(zip, client));
    EXPECT_EQ(zipped.result, sresultInfected);
    EXPECT_EQ(zipped.virus.rfind("Test.EICAR", 0), 0u) << zipped.virus;
    // Packed objects only: archives are no longer opened.
    cfg_->scanOptions = 0x04;
    ASSERT_EQ(Manager()->setScanOption(), S_OK);
    EXPECT_EQ(sink->Of(ScanEx(zip, client)).result, sresultClean);

    ULONG count = 0, year = 0, month = 0, day = 0;
    ASSERT_EQ(Manager()->getBasesInfo(&count, &year, &month, &day), S_OK);
    EXPECT_EQ(count, 2u);
}

TEST_F(ClamScanTest, ReloadFindsANewSignature)
{
    enginetest::WriteDatabases(bases_);
    ASSERT_TRUE(WaitReady());
    auto sink = fakes::Make<Sink>();
    const std::string sample = "brand-new-pattern-7";
    // Clean before the new database exists, so the infected verdict further down has to come from
    // the reload.
    EXPECT_EQ(sink->Of(ScanQ(sample, sink)).result, sresultClean);
    testsupport::WriteFile(bases_ + "/added.ndb.avc", "Test.Added:0:*:" + enginetest::Hex(sample) + "\n");
    // Answered at once until the reload thread listens.
    HRESULT hr = SCAN_E_RELOAD;
    // The outcome of the wait is not looked at: after a timeout hr still holds SCAN_E_RELOAD and
    // the assertion below fails.
    testsupport::WaitUntil([&] { return (hr = Manager()->updateBases()) != SCAN_E_RELOAD; });
    ASSERT_EQ(hr, S_OK);
    const Verdict added = sink->Of(ScanQ(sample, sink));
    EXPECT_EQ(added.result, sresultInfected);
    EXPECT_EQ(added.virus.rfind("Test.Added", 0), 0u) << added.virus;
    ULONG count = 0, year = 0, month = 0, day = 0;
    ASSERT_EQ(Manager()->getBasesInfo(&count, &year, &month, &day), S_OK);
    // The 2 that the databases written at the start count for, plus the one line added above.
    EXPECT_EQ(count, 3u);
}

}  // namespace
}  // namespace scannertest
