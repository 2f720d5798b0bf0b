// The watchdog in this process, against scripted servers registered under the
// real servers' CLSIDs: the start-up's order and waits, what is served when a
// server cannot be made, reloads, stop and the teardown's races.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "WatchdogFixture.h"

using namespace wdogtest;
using std::chrono::milliseconds;

namespace {

// A call that has not returned after 300 ms counts as blocked. A passing StillRunning spends this
// time in full, so a larger value slows each such test.
constexpr milliseconds kBlocked{300};
// Only a failing wait lasts this long, because Finished returns as soon as the result is ready.
constexpr std::chrono::seconds kBound{20};

// Both helpers need futures started with std::launch::async. A deferred task reports
// future_status::deferred, which makes this and Finished answer false.
template <class T>
bool StillRunning(std::future<T>& result)
{
    return result.wait_for(kBlocked) == std::future_status::timeout;
}

template <class T>
bool Finished(std::future<T>& result)
{
    return result.wait_for(kBound) == std::future_status::ready;
}

}  // namespace

TEST_F(WatchdogTest, HandsOutTheServersItMadeOnceEach)
{
    // The scripted classes must be registered before Start, since making the watchdog begins the
    // start-up that creates the servers.
    Register();
    Start();
    CComPtr<ICfgMgr> cfgMgr;
    ASSERT_EQ(watchdog_->requestCfgMgr(&cfgMgr), S_OK);
    CComPtr<IScannerMgr> scannerMgr;
    ASSERT_EQ(watchdog_->requestScannerMgr(&scannerMgr), S_OK);
    CComPtr<IObjectStore> objectStore;
    ASSERT_EQ(watchdog_->requestObjectStore(&objectStore), S_OK);
    // The object store request above returns only once the start-up has ended, so the state is
    // final here and needs no further wait.
    EXPECT_EQ(Object()->State(), CWatchdog::stateReady);

    CComPtr<ICfgMgr> again;
    ASSERT_EQ(watchdog_->requestCfgMgr(&again), S_OK);
    // IsEqualObject compares COM identities, so this proves the same server was handed out again,
    // and the counts below prove that no second one was made.
    EXPECT_TRUE(again.IsEqualObject(cfgMgr));
    EXPECT_EQ(script_->cfgMgr.created, 1);
    EXPECT_EQ(script_->scannerMgr.created, 1);
    EXPECT_EQ(script_->objectStore.created, 1);
    // The watchdog locks itself against its clients' releases while it serves.
    EXPECT_EQ(platform::ExternalLockCount(), 1u);

    EXPECT_EQ(watchdog_->registerRulvane(), S_OK);
    EXPECT_EQ(watchdog_->unregisterRulvane(), S_OK);
    EXPECT_EQ(watchdog_->requestUpdaterFacade(nullptr), WDOG_E_NOFACADE);
    // The updater facade, attached to the scheduled-task manager even though
    // the manager could not start here (no Watchdog class is registered).
    CComPtr<IUnknown> facade;
    ASSERT_EQ(watchdog_->requestUpdaterFacade(&facade), S_OK);
    // The query leaves updater null if the interface is not supported, hence the fatal check
    // before it is used.
    CComQIPtr<IUpdaterFacade> updater(facade);
    ASSERT_TRUE(updater);
    EXPECT_EQ(updater->startUpdate(), SCHED_E_NOTSTARTED);

    // The class object gives every client the same watchdog.
    CComPtr<IWatchdog> second;
    ASSERT_EQ(factory_->CreateInstance(nullptr, IID_IWatchdog, reinterpret_cast<void**>(&second)), S_OK);
    EXPECT_TRUE(second.IsEqualObject(watchdog_));
    CComPtr<IUnknown> outer(watchdog_);
    CComPtr<IUnknown> aggregated;
    // The outer object is real and the interface asked for is IUnknown, the one COM allows when
    // aggregating, so the refusal can only concern aggregation itself.
    EXPECT_EQ(factory_->CreateInstance(outer, IID_IUnknown, reinterpret_cast<void**>(&aggregated)),
              CLASS_E_NOAGGREGATION);
}

TEST_F(WatchdogTest, ConfigurationServerIsServedWhileTheScannerIsStillBeingMade)
{
    // The gate has to be closed before Start. Closed later, it would race with a start-up that may
    // already have passed it.
    script_->scannerMgr.gate.Close();
    Register();
    Start();
    // Once the scanner's creation has arrived at the gate, the configuration server exists and the
    // start-up can go no further, so the state and counts checked next hold still.
    ASSERT_TRUE(script_->scannerMgr.gate.WaitArrivals(1));

    CComPtr<ICfgMgr> cfgMgr;
    EXPECT_EQ(watchdog_->requestCfgMgr(&cfgMgr), S_OK);
    EXPECT_EQ(Object()->State(), CWatchdog::stateCfgMgrExists);
    EXPECT_EQ(script_->objectStore.created, 0);
    // These requests block, so they run on other threads while the test thread keeps hold of the
    // gate. A future from std::async waits for its task when destroyed, so the gate must open
    // before the two leave scope.
    auto scannerMgr = std::async(std::launch::async, [this] {
        CComPtr<IScannerMgr> scanner;
        return watchdog_->requestScannerMgr(&scanner);
    });
    auto objectStore = std::async(std::launch::async, [this] {
        CComPtr<IObjectStore> store;
        return watchdog_->requestObjectStore(&store);
    });
    EXPECT_TRUE(StillRunning(scannerMgr));
    EXPECT_TRUE(StillRunning(objectStore));

    script_->scannerMgr.gate.Open();
    ASSERT_TRUE(Finished(scannerMgr));
    ASSERT_TRUE(Finished(objectStore));
    EXPECT_EQ(scannerMgr.get(), S_OK);
    EXPECT_EQ(objectStore.get(), S_OK);
}

TEST_F(WatchdogTest, WhatIsServedWhenAServerCannotBeMade)
{
    // The first columns script the creation results, the later ones give the expected outcome. In
    // the last row the scanner is made (1) but the store fails, so the state stays
    // stateCfgMgrExists: the configuration server is served and the scanner is refused although it
    // exists.
    struct Case {
        const char* name;
        bool cfgMgrRegistered;
        HRESULT cfgMgr, scannerMgr, objectStore;  // creation results
        HRESULT failure;                          // the code recorded
        LONG state;
        HRESULT cfgMgrAnswer, setObjectStoreAnswer;
        int scannersMade, storesMade;
    } cases[] = {
        {"no configuration server", false, S_OK, S_OK, S_OK, REGDB_E_CLASSNOTREG, CWatchdog::stateInitRunning,
         WDOG_E_NOTREADY, WDOG_E_NOTREADY, 0, 0},
        {"configuration server fails", true, E_OUTOFMEMORY, S_OK, S_OK, E_OUTOFMEMORY, CWatchdog::stateInitRunning,
         WDOG_E_NOTREADY, WDOG_E_NOTREADY, 0, 0},
        {"no scanner", true, S_OK, E_ACCESSDENIED, S_OK, E_ACCESSDENIED, CWatchdog::stateCfgMgrExists, S_OK, S_OK,
         0, 0},
        {"no object store", true, S_OK, S_OK, E_HANDLE, E_HANDLE, CWatchdog::stateCfgMgrExists, S_OK, S_OK, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh script per case resets the counters and results. It must be filled before
        // Register, which passes script_ on to the scripted servers.
        script_ = std::make_shared<Script>();
        script_->cfgMgr.result = c.cfgMgr;
        script_->scannerMgr.result = c.scannerMgr;
        script_->objectStore.result = c.objectStore;
        Register(c.cfgMgrRegistered);
        Start();
        CComPtr<IScannerMgr> scannerMgr;
        // The scanner and store requests come first because they wait for the start-up to end. The
        // state and counts read after them no longer change.
        EXPECT_EQ(watchdog_->requestScannerMgr(&scannerMgr), WDOG_E_NOTREADY);
        EXPECT_EQ(scannerMgr, nullptr);
        CComPtr<IObjectStore> objectStore;
        EXPECT_EQ(watchdog_->requestObjectStore(&objectStore), WDOG_E_NOTREADY);
        CComPtr<ICfgMgr> cfgMgr;
        EXPECT_EQ(watchdog_->requestCfgMgr(&cfgMgr), c.cfgMgrAnswer);
        EXPECT_EQ(Object()->State(), c.state);
        CComPtr<IObjectStore> mine;
        ASSERT_EQ(MakeObjectStore(&mine), S_OK);
        // A store from outside is accepted exactly in the rows where the configuration server was
        // made. It came from MakeObjectStore and does not count in objectStore.created, which is
        // still expected to be 0 below.
        EXPECT_EQ(watchdog_->setObjectStore(mine), c.setObjectStoreAnswer);
        EXPECT_EQ(script_->scannerMgr.created, c.scannersMade);
        EXPECT_EQ(script_->objectStore.created, c.storesMade);
        // The watchdog holds its lock on itself only after a complete start-up, where the count is
        // 1; a failed one must leave none behind.
        EXPECT_EQ(platform::ExternalLockCount(), 0u);
        // The failing step is recorded, at error level, from the watchdog's source.
        const auto records = Records(c.failure);
        // Nothing here clears the event log between cases. The four failure codes differ, so a
        // record left by an earlier case cannot satisfy a later one.
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records.front().type, EVENTLOG_ERROR_TYPE);
        EXPECT_EQ(platform::Narrow(records.front().strings.at(0)).rfind("Watchdog1.cpp(", 0), 0u);
        // The watchdog goes before the registrations, as in TearDown. The pointers must also be
        // empty before the next Start, which passes their addresses to be filled.
        Destroy();
        registration_.reset();
    }
}

TEST_F(WatchdogTest, RefusalsWriteARecordAndADebuggerLine)
{
    const std::string output = root_ / "debugger.txt";
    // Set before Start, so that the lines written by the start-up's own thread are captured as
    // well as those of the request.
    setenv("PLATFORM_DEBUG_OUTPUT", output.c_str(), 1);
    Register(false);
    Start();
    CComPtr<IScannerMgr> scannerMgr;
    EXPECT_EQ(watchdog_->requestScannerMgr(&scannerMgr), WDOG_E_NOTREADY);
    // The request above returned after the start-up had failed, so both lines have been written by
    // the time the redirection ends.
    unsetenv("PLATFORM_DEBUG_OUTPUT");
    EXPECT_FALSE(Records(WDOG_E_NOTREADY).empty());
    const std::string lines = testsupport::ReadFile(output);
    // The searched text stops before the line number, so edits to the watchdog's source do not
    // break the test. The function names must match their spelling in the code.
    EXPECT_NE(lines.find("\"CWatchdog\"::\"DefferedInit\" at line "), std::string::npos) << lines;
    EXPECT_NE(lines.find("\"CWatchdog\"::\"requestScannerMgr\" at line "), std::string::npos) << lines;
}

TEST_F(WatchdogTest, ScannerIsNotServedDuringOrAfterAFailedReload)
{
    Register();
    Start();
    WaitStartup();
    // With the gate closed, updateBases stays inside the scanner's reload until the test lets it
    // go on.
    script_->reload.Close();
    auto reload = std::async(std::launch::async, [this] { return watchdog_->updateBases(); });
    ASSERT_TRUE(script_->reload.WaitArrivals(1));
    CComPtr<IScannerMgr> scannerMgr;
    // This runs on the thread that must open the gate, so it also shows that a request during a
    // reload is refused at once, whereas one during the start-up waits.
    EXPECT_EQ(watchdog_->requestScannerMgr(&scannerMgr), WDOG_E_NOTREADY);
    CComPtr<ICfgMgr> cfgMgr;
    EXPECT_EQ(watchdog_->requestCfgMgr(&cfgMgr), S_OK);

    // The result is scripted while the reload is still held, so it is in place before the gate
    // opens.
    script_->reloadResult = SCAN_E_RELOAD;
    script_->reload.Open();
    ASSERT_TRUE(Finished(reload));
    EXPECT_EQ(reload.get(), SCAN_E_RELOAD);
    EXPECT_EQ(watchdog_->requestScannerMgr(&scannerMgr), WDOG_E_NOTREADY);
    // The state is not set back after a failure, and this is what keeps the scanner refused until
    // a reload succeeds.
    EXPECT_EQ(Object()->State(), CWatchdog::stateBasesReloading);
    EXPECT_FALSE(Records(SCAN_E_RELOAD).empty());

    // A later reload that succeeds makes the watchdog ready again.
    script_->reloadResult = S_OK;
    EXPECT_EQ(watchdog_->updateBases(), S_OK);
    EXPECT_EQ(watchdog_->requestScannerMgr(&scannerMgr), S_OK);
    // The failed reload counts too: one failed and one successful call make 2.
    EXPECT_EQ(script_->reloads, 2);
}

TEST_F(WatchdogTest, SetObjectStoreReplacesTheHeldStoreOnceTheConfigurationServerExists)
{
    script_->cfgMgr.gate.Close();
    Register();
    Start();
    ASSERT_TRUE(script_->cfgMgr.gate.WaitArrivals(1));
    CComPtr<IObjectStore> mine;
    ASSERT_EQ(MakeObjectStore(&mine), S_OK);
    // The configuration server is still held at its gate, so the refusal comes at once instead of
    // waiting for the start-up.
    EXPECT_EQ(watchdog_->setObjectStore(mine), WDOG_E_NOTREADY);
    script_->cfgMgr.gate.Open();
    WaitStartup();

    ASSERT_EQ(watchdog_->setObjectStore(mine), S_OK);
    CComPtr<IObjectStore> held;
    ASSERT_EQ(watchdog_->requestObjectStore(&held), S_OK);
    EXPECT_TRUE(held.IsEqualObject(mine));
    // CComPtr expects to be empty when its address is taken, so the store is released before held
    // is used again.
    held.Release();
    // Null is a valid argument: it drops the held store, and later requests answer not ready
    // because no new one is made.
    EXPECT_EQ(watchdog_->setObjectStore(nullptr), S_OK);
    EXPECT_EQ(watchdog_->requestObjectStore(&held), WDOG_E_NOTREADY);
}

TEST_F(WatchdogTest, SetScanOptionPassesOnTheScannersAnswer)
{
    Register();
    Start();
    WaitStartup();
    // E_UNEXPECTED differs from the E_FAIL the watchdog gives after a stop, so the answer must
    // come from the scanner.
    script_->scanOptionResult = E_UNEXPECTED;
    EXPECT_EQ(watchdog_->setScanOption(), E_UNEXPECTED);
    EXPECT_EQ(script_->scanOptionCalls, 1);
}

TEST_F(WatchdogTest, StopTearsDownOnceAndEveryLaterRequestAnswersNotReady)
{
    Register();
    Start();
    WaitStartup();
    ASSERT_EQ(platform::ExternalLockCount(), 1u);
    EXPECT_EQ(watchdog_->stop(), S_OK);
    // With the stop gate open the teardown ends well within the wait, so it is complete when stop
    // returns.
    EXPECT_EQ(script_->stopsEnded, 1);
    EXPECT_EQ(platform::ExternalLockCount(), 0u);

    CComPtr<IScannerMgr> scannerMgr;
    EXPECT_EQ(watchdog_->requestScannerMgr(&scannerMgr), WDOG_E_NOTREADY);
    CComPtr<ICfgMgr> cfgMgr;
    EXPECT_EQ(watchdog_->requestCfgMgr(&cfgMgr), WDOG_E_NOTREADY);
    CComPtr<IObjectStore> objectStore;
    EXPECT_EQ(watchdog_->requestObjectStore(&objectStore), WDOG_E_NOTREADY);
    CComPtr<IObjectStore> mine;
    ASSERT_EQ(MakeObjectStore(&mine), S_OK);
    EXPECT_EQ(watchdog_->setObjectStore(mine), WDOG_E_NOTREADY);
    // After a stop these two calls answer E_FAIL, while the requests, setObjectStore and
    // updateZtbBases answer WDOG_E_NOTREADY.
    EXPECT_EQ(watchdog_->updateBases(), E_FAIL);
    EXPECT_EQ(watchdog_->setScanOption(), E_FAIL);
    CComBSTR folder(u"/nowhere");
    EXPECT_EQ(watchdog_->updateZtbBases(folder), WDOG_E_NOTREADY);

    // Neither a second stop nor the destructor tears down again.
    EXPECT_EQ(watchdog_->stop(), S_OK);
    Destroy();
    EXPECT_EQ(script_->stops, 1);
}

TEST_F(WatchdogTest, StopDuringStartUpLeavesNoServerBehind)
{
    script_->scannerMgr.gate.Close();
    Register();
    Start();
    ASSERT_TRUE(script_->scannerMgr.gate.WaitArrivals(1));
    // The start-up is still held at the scanner's gate, so stop must return without waiting for
    // it. The requests below must not wait for it either.
    EXPECT_EQ(watchdog_->stop(), S_OK);
    CComPtr<IScannerMgr> scannerMgr;
    EXPECT_EQ(watchdog_->requestScannerMgr(&scannerMgr), WDOG_E_NOTREADY);
    CComPtr<ICfgMgr> cfgMgr;
    EXPECT_EQ(watchdog_->requestCfgMgr(&cfgMgr), WDOG_E_NOTREADY);

    // The scanner made after the teardown is stopped and let go at once.
    script_->scannerMgr.gate.Open();
    // Destroy returns after the start-up has ended, so the counts can be read without a race. The
    // gate has to be open by then.
    Destroy();
    EXPECT_EQ(script_->scannerMgr.created, 1);
    EXPECT_EQ(script_->stopsEnded, 1);
    // The start-up gives up after the late scanner and does not go on to the object store.
    EXPECT_EQ(script_->objectStore.created, 0);
}

TEST_F(WatchdogTest, StopReturnsAfterTenSecondsAndTheDestructorWaitsForTheTeardown)
{
    Register();
    Start();
    WaitStartup();
    script_->stopGate.Close();
    const auto started = std::chrono::steady_clock::now();
    // S_OK does not mean the teardown is over: the scanner's stop has begun (stops is 1) but not
    // ended (stopsEnded is 0).
    EXPECT_EQ(watchdog_->stop(), S_OK);
    const auto waited = std::chrono::steady_clock::now() - started;
    // For a wait of 10000 ms the accepted range runs from 9900 up to 12000 ms, which leaves room
    // for timer rounding and a busy machine.
    EXPECT_GE(waited, milliseconds(CWatchdog::kStopWaitMs - 100));
    EXPECT_LT(waited, milliseconds(CWatchdog::kStopWaitMs + 2000));
    EXPECT_EQ(script_->stops, 1);
    EXPECT_EQ(script_->stopsEnded, 0);

    // The scanner is still stopping, yet nothing is served any more, at once.
    const auto asked = std::chrono::steady_clock::now();
    CComPtr<IScannerMgr> scannerMgr;
    EXPECT_EQ(watchdog_->requestScannerMgr(&scannerMgr), WDOG_E_NOTREADY);
    CComPtr<ICfgMgr> cfgMgr;
    EXPECT_EQ(watchdog_->requestCfgMgr(&cfgMgr), WDOG_E_NOTREADY);
    CComPtr<IObjectStore> objectStore;
    EXPECT_EQ(watchdog_->requestObjectStore(&objectStore), WDOG_E_NOTREADY);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, milliseconds(1000));

    // Ending the watchdog now waits for the teardown that is still running.
    auto destroyed = std::async(std::launch::async, [this] { Destroy(); });
    // Destroy runs on another thread because it must block until this one opens the stop gate.
    EXPECT_TRUE(StillRunning(destroyed));
    EXPECT_EQ(script_->stopsEnded, 0);
    script_->stopGate.Open();
    ASSERT_TRUE(Finished(destroyed));
    // Still 1: the destructor waited for the running teardown and did not start another.
    EXPECT_EQ(script_->stops, 1);
    EXPECT_EQ(script_->stopsEnded, 1);
}
