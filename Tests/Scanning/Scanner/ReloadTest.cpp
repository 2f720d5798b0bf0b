// Database reload with the scripted engine: failed and repaired reloads,
// overlapping requests, scans that run across a reload, and init failures.
#include <chrono>
#include <thread>

#include "Common/Codes/ResultCodes.h"
#include "Platform/Base/Machine.h"
#include "Platform/Base/Strings.h"
#include "ScannerFixture.h"

namespace scannertest {
namespace {

// Drives database reloads by rewriting the engine's script and calling updateBases, then judges
// them by verdicts, the manager's status and the engine's log. A match line gives a content, the
// engine's result code and a virus name; a trailing hold keeps that scan inside the engine until
// ReleaseHeld. Tests first bring the manager up on a usable script and then replace it, since new
// text takes effect with the next initialisation of the engine. The threads of the manager run
// beside the test, so the order of steps is fixed by waiting for held scans or a held
// initialisation, not by sleeping.
constexpr const char* kFirst = "match old 1 Old.Sig 0\nmatch slow 0 - 0 hold\n";
// Differs from kFirst by the line for new alone: that content is clean before the reload and
// infected after it.
constexpr const char* kSecond = "match old 1 Old.Sig 0\nmatch slow 0 - 0 hold\nmatch new 1 New.Sig 0\n";

class ReloadTest : public ScannerTest {
protected:
    // The reload thread starts after the first initialisation; until then a
    // request is answered at once with SCAN_E_RELOAD.
    HRESULT UpdateWhenListening()
    {
        HRESULT hr = E_FAIL;
        // Returns the last answer, so a timeout shows up as SCAN_E_RELOAD. A reload that fails
        // gives the same code and would be repeated until the timeout, so a test that expects a
        // failure calls updateBases itself.
        testsupport::WaitUntil([&] { return (hr = Manager()->updateBases()) != SCAN_E_RELOAD; });
        return hr;
    }
    ScannerStatusT Status()
    {
        ScannerStatusT status = sstatusUnknown;
        EXPECT_EQ(Manager()->getStatus(&status), S_OK);
        return status;
    }
};

TEST_F(ReloadTest, DamagedDatabasesThenRepaired)
{
    WriteScript(kFirst);
    ASSERT_TRUE(WaitReady());
    // A reload that succeeds proves that the thread listens. The SCAN_E_RELOAD below then means
    // failed databases and not a request that came too early.
    ASSERT_EQ(UpdateWhenListening(), S_OK);
    auto sink = fakes::Make<Sink>();
    WriteScript("init 8004025D\n");
    EXPECT_EQ(Manager()->updateBases(), SCAN_E_RELOAD);
    EXPECT_EQ(Status(), sstatusError);
    // The manager still takes tasks after the failed reload, but answers them with a scan error
    // without calling the engine.
    EXPECT_EQ(Manager()->isReady(), S_OK);
    EXPECT_EQ(sink->Of(ScanQ("old", sink)).result, sresultScanError);
    EXPECT_EQ(EngineLog().find("check"), std::string::npos) << "the engine was called";

    WriteScript(kSecond);
    EXPECT_EQ(Manager()->updateBases(), S_OK);
    EXPECT_EQ(Status(), sstatusCheck);
    const Verdict v = sink->Of(ScanQ("new", sink));
    EXPECT_EQ(v.result, sresultInfected);
    EXPECT_EQ(v.virus, "New.Sig");
}

TEST_F(ReloadTest, SecondRequestDuringAReload)
{
    WriteScript(kFirst);
    ASSERT_TRUE(WaitReady());
    // Written after the manager is ready: with inithold in the first script, the first
    // initialisation would be held and WaitReady would time out.
    WriteScript(std::string(kSecond) + "inithold\n");
    HRESULT first = E_FAIL;
    // updateBases returns when the reload is over, so it needs a thread of its own while the
    // initialisation is held.
    std::thread reload([&] { first = UpdateWhenListening(); });
    ASSERT_TRUE(WaitInitHeld());
    EXPECT_EQ(Status(), sstatusUpdate);
    EXPECT_EQ(Manager()->updateBases(), SCAN_E_UPDATING);
    // Has to come before the join, as the reload cannot end while it is held. The variable first
    // is read after the join, when its thread no longer writes it.
    ReleaseHeld();
    reload.join();
    EXPECT_EQ(first, S_OK);
    EXPECT_EQ(Status(), sstatusCheck);
}

TEST_F(ReloadTest, RunningScansKeepTheirEngineAndNewScansSeeTheNewDatabases)
{
    WriteScript(kFirst);
    ASSERT_TRUE(WaitReady());
    auto sink = fakes::Make<Sink>();
    // The fixture sets two scan threads: this task keeps one inside the first engine, the other
    // serves the scans that follow.
    const GUID slow = ScanQ("slow", sink);
    ASSERT_TRUE(WaitHeld(1));
    EXPECT_EQ(sink->Of(ScanQ("new", sink)).result, sresultClean);

    WriteScript(kSecond);
    ASSERT_EQ(UpdateWhenListening(), S_OK);
    const Verdict found = sink->Of(ScanQ("new", sink));
    EXPECT_EQ(found.result, sresultInfected);
    EXPECT_EQ(found.virus, "New.Sig");
    // The first engine is still in use by the held scan: not uninitialised yet.
    EXPECT_EQ(EngineLog().find("uninit 1"), std::string::npos) << EngineLog();

    ReleaseHeld();
    EXPECT_EQ(sink->Of(slow).result, sresultClean);
    ASSERT_EQ(Manager()->stop(), S_OK);
    const std::string log = EngineLog();
    EXPECT_NE(log.find("uninit 1"), std::string::npos) << log;
    // Searches in steps: the line of the slow scan, then the first engine's done after it, which
    // must lie before uninit 1. If either of the first two is missing, the search gives npos and
    // the comparison fails.
    EXPECT_GT(log.find("uninit 1"), log.find("done 1\n", log.find(" slow\n")));
    EXPECT_EQ(Violations(), 0);
}

struct InitCase {
    const char* code;
    bool ready;
};

class InitCodeTest : public ReloadTest, public ::testing::WithParamInterface<InitCase> {};

TEST_P(InitCodeTest, FirstInitialisation)
{
    WriteScript(std::string("init ") + GetParam().code + "\nmatch old 1 Old.Sig 0\n");
    if (GetParam().ready) {
        EXPECT_TRUE(WaitReady());
        return;
    }
    // Stays initialising; a reload with usable databases makes it ready.
    WriteScript(kFirst);
    EXPECT_EQ(UpdateWhenListening(), S_OK);
    EXPECT_EQ(Manager()->isReady(), S_OK);
    auto sink = fakes::Make<Sink>();
    EXPECT_EQ(sink->Of(ScanQ("old", sink)).result, sresultInfected);
}

INSTANTIATE_TEST_SUITE_P(Codes, InitCodeTest,
                         ::testing::Values(InitCase{"8004025C", false}, InitCase{"8004025D", false},
                                           InitCase{"8004025E", false}, InitCase{"80004005", false},
                                           InitCase{"80070057", false}, InitCase{"80004001", true},
                                           InitCase{"0", true}));

// The folder that bounds what is scanned follows the configuration when the
// console saves the settings (setScanOption) and at every reload, not only
// when the manager starts.
TEST_F(ReloadTest, TheStoreFolderCheckFollowsTheConfiguredFolder)
{
    WriteScript(kFirst);
    ASSERT_TRUE(WaitReady());
    // Makes sure the reload thread listens, because the second round calls updateBases once and
    // expects S_OK.
    ASSERT_EQ(UpdateWhenListening(), S_OK);
    auto sink = fakes::Make<Sink>();
    const std::string folders[] = {root_ / "moved-by-setscanoption", root_ / "moved-by-reload"};
    bool byReload = false;
    std::string previous = storeDir_;
    for (const std::string& folder : folders) {
        ASSERT_TRUE(platform::MakeFolders(folder));
        // Both files hold text that kFirst reports as infected. A scan error therefore shows that
        // the folder check refused the file, not that its content was harmless.
        testsupport::WriteFile(folder + "/object", "old");
        testsupport::WriteFile(previous + "/object", "old");
        // The object's own content does not count here: its physical name is pointed at the path
        // under test, and the manager scans that file.
        auto scan = [&](const std::string& path) {
            const GUID object = store_->Add("unused");
            store_->SetPhysicalName(object, platform::Widen(path));
            GUID task{};
            EXPECT_EQ(Manager()->scanExQ(store_, sink, object, 0, &task), S_OK);
            return sink->Of(task).result;
        };
        // Changes the settings alone. The manager goes on with the folder it read earlier until
        // one of the two calls below.
        cfg_->storeFolder = platform::Widen(folder);
        EXPECT_EQ(scan(folder + "/object"), sresultScanError) << folder << ": before the new folder is read";
        if (byReload)
            ASSERT_EQ(Manager()->updateBases(), S_OK);
        else
            ASSERT_EQ(Manager()->setScanOption(), S_OK);
        EXPECT_EQ(scan(folder + "/object"), sresultInfected) << folder;
        EXPECT_EQ(scan(previous + "/object"), sresultScanError) << previous << ": the old folder";
        // The folder just accepted is the one that the next round expects to be refused.
        previous = folder;
        byReload = true;
    }
}

}  // namespace
}  // namespace scannertest
