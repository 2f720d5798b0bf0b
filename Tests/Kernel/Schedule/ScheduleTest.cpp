// The update schedule: the next-run computation as a table, the timer's
// waits, and the scheduled-task manager with the updater facade in front of
// it, driven against a scripted watchdog and a scripted updater registered
// under the real classes, with the real configuration server.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <thread>

#include "Common/Codes/ResultCodes.h"
#include "Common/Tracer.h"
#include "Kernel/Watchdog/Watchdog/ScheduleTimer.h"
#include "Kernel/Watchdog/Watchdog/schedtaskmgr.h"
#include "Kernel/updaterfacade/Cupdfacade.h"
#include "Kernel/updaterfacade/SignCheckFacade.h"
#include "Platform/Log/EventLog.h"
#include "Gate.h"
#include "TestRoot.h"

namespace {

// Exercises the update schedule at three levels: ScheduleTimer's next-run arithmetic and item
// validation, the timer's waits with its thread, and whole updates run through CSchedTaskMgr and
// CUpdaterFacade. For the updates, a fixture registers class factories for a watchdog and an
// updater that take their answers from one Script and count calls in it. They reach it through
// g_script, so that pointer must be set before either is created. An update goes to the scripted
// updater, waits at the script's gate, and if it succeeds goes on to the watchdog's reload; tests
// wait for its end before they read the final counts.
FILETIME At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    SYSTEMTIME time{};
    time.wYear = static_cast<WORD>(year);
    time.wMonth = static_cast<WORD>(month);
    time.wDay = static_cast<WORD>(day);
    time.wHour = static_cast<WORD>(hour);
    time.wMinute = static_cast<WORD>(minute);
    time.wSecond = static_cast<WORD>(second);
    FILETIME out{};
    SystemTimeToFileTime(&time, &out);
    return out;
}

// The high half is widened before the shift, because shifting a 32-bit value by 32 bits is
// undefined.
ULONGLONG Ticks(const FILETIME& time) { return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime; }

// The second time is stored even when second is false, so a case can carry a time that must be
// ignored.
ScheduleItemT Item(FILETIME start, DWORD period, WORD hour, WORD minute, bool second = false, WORD hour2 = 0,
                   WORD minute2 = 0)
{
    ScheduleItemT item{};
    item.taskID = 1;
    item.enabled = TRUE;
    item.startTime = start;
    item.periodDays = period;
    item.time = {hour, minute};
    item.useSecondTime = second;
    item.secondTime = {hour2, minute2};
    return item;
}

// Comparing text makes a failed case print dates instead of tick counts. Fractions of a second are
// dropped, so two times within the same second compare equal.
std::string Show(ULONGLONG ticks)
{
    FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME s{};
    FileTimeToSystemTime(&time, &s);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", s.wYear, s.wMonth, s.wDay, s.wHour, s.wMinute,
                  s.wSecond);
    return text;
}

// The start sets the phase of the grid and is not the earliest run: a weekly item starting on 22
// March, asked on 10 March, runs on 15 March, one period before its start. A run must lie strictly
// after now, so asking at 03:00 for a daily 03:00 item gives the next day.
struct NextRunCase {
    const char* what;
    ScheduleItemT item;
    FILETIME now;
    FILETIME expected;
};

// 1 March 2021 is a Monday; summer time in Europe began on 28 March 2021 at
// 01:00 UTC.
const NextRunCase kNextRuns[] = {
    {"daily, before its time", Item(At(2021, 3, 1), 1, 3, 0), At(2021, 3, 10, 2), At(2021, 3, 10, 3)},
    {"daily, at its time", Item(At(2021, 3, 1), 1, 3, 0), At(2021, 3, 10, 3), At(2021, 3, 11, 3)},
    {"weekly from a Monday, on a Wednesday", Item(At(2021, 3, 1), 7, 3, 0), At(2021, 3, 3, 12), At(2021, 3, 8, 3)},
    {"weekly, on its day after its time", Item(At(2021, 3, 1), 7, 3, 0), At(2021, 3, 8, 4), At(2021, 3, 15, 3)},
    {"two times, between them", Item(At(2021, 3, 1), 1, 18, 0, true, 6, 0), At(2021, 3, 10, 12),
     At(2021, 3, 10, 18)},
    {"two times, at the later", Item(At(2021, 3, 1), 1, 18, 0, true, 6, 0), At(2021, 3, 10, 18), At(2021, 3, 11, 6)},
    {"two times, before the earlier", Item(At(2021, 3, 1), 1, 18, 0, true, 6, 0), At(2021, 3, 10, 5),
     At(2021, 3, 10, 6)},
    {"two equal times are one", Item(At(2021, 3, 1), 1, 6, 0, true, 6, 0), At(2021, 3, 10, 6), At(2021, 3, 11, 6)},
    {"the second time unused", Item(At(2021, 3, 1), 1, 6, 0, false, 18, 0), At(2021, 3, 10, 12),
     At(2021, 3, 11, 6)},
    {"daily, starting in the future", Item(At(2021, 3, 20), 1, 3, 0), At(2021, 3, 10, 12), At(2021, 3, 11, 3)},
    {"weekly, starting in the future", Item(At(2021, 3, 22), 7, 3, 0), At(2021, 3, 10, 12), At(2021, 3, 15, 3)},
    {"daily, across the change to summer time", Item(At(2021, 3, 1), 1, 3, 0), At(2021, 3, 28, 0, 30),
     At(2021, 3, 28, 3)},
    {"daily, the day after the change", Item(At(2021, 3, 1), 1, 3, 0), At(2021, 3, 28, 3), At(2021, 3, 29, 3)},
    {"every 49711 days: the seconds wrap to 63104", Item(At(2021, 3, 1), 49711, 0, 0), At(2021, 3, 1, 12),
     At(2021, 3, 1, 17, 31, 44)},
};

// TZ belongs to the whole process, so each zone is set before the test body and the former value
// is put back afterwards for the tests that follow.
class NextRunTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        const char* previous = std::getenv("TZ");
        hadZone_ = previous != nullptr;
        // The value is copied because setenv may invalidate the pointer that getenv returned.
        if (previous) zone_ = previous;
        setenv("TZ", GetParam(), 1);
        // Makes the C library take up the changed TZ before any time is computed.
        tzset();
    }
    void TearDown() override
    {
        // A variable that was not set has to be removed again, since an empty TZ does not mean the
        // same as a missing one.
        if (hadZone_)
            setenv("TZ", zone_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    bool hadZone_ = false;
    std::string zone_;
};

// The schedule is kept in UTC: the local zone, with or without summer time,
// changes no run.
TEST_P(NextRunTest, GivesTheNextGridTimeAfterNowInUtcWhateverTheLocalZone)
{
    for (const NextRunCase& c : kNextRuns) {
        ScheduleEntry entry;
        entry.item = c.item;
        // In the wrapping row, 49711 days are 4295030400 seconds; less 2^32 this leaves 63104
        // seconds, or 17:31:44, so the run after noon on 1 March falls on that same day. A failure
        // here ends the test for this zone, while a wrong time below lets the other rows go on.
        ASSERT_TRUE(ScheduleTimer::NextRun(entry, Ticks(c.now))) << c.what;
        EXPECT_EQ(Show(entry.nextRun), Show(Ticks(c.expected))) << c.what;
    }
}

// GoogleTest allows only letters, digits and underscores in a parameter's name, so "Europe/Berlin"
// becomes "Europe_Berlin".
INSTANTIATE_TEST_SUITE_P(Zones, NextRunTest, ::testing::Values("UTC", "Europe/Berlin", "America/New_York"),
                         [](const auto& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (c == '/') c = '_';
                             return name;
                         });

TEST(ScheduleItems, OnlyUsableItemsAreTaken)
{
    const ScheduleItemT good = Item(At(2021, 3, 1), 1, 3, 0);
    struct Case {
        const char* what;
        ScheduleItemT item;
        bool valid;
    };
    // Changes a copy of the good item, so each refused case differs from an accepted one only in
    // what its lambda sets.
    auto with = [&](auto change) {
        ScheduleItemT item = good;
        change(item);
        return item;
    };
    // The period of 33554432 days is 2^25; a day's 86400 seconds are 2^7 times 675, so the product
    // is a multiple of 2^32 and its low 32 bits are 0. Such a period would give a grid without
    // steps. The second time is judged only when it is in use, hence the two cases with hour 24
    // and opposite answers.
    const Case cases[] = {
        {"good", good, true},
        {"hour 24", with([](ScheduleItemT& i) { i.time.hour = 24; }), false},
        {"minute 60", with([](ScheduleItemT& i) { i.time.minute = 60; }), false},
        {"period 0", with([](ScheduleItemT& i) { i.periodDays = 0; }), false},
        {"a period whose seconds wrap to 0", with([](ScheduleItemT& i) { i.periodDays = 33554432; }), false},
        {"task 0", with([](ScheduleItemT& i) { i.taskID = 0; }), false},
        {"disabled", with([](ScheduleItemT& i) { i.enabled = 0; }), false},
        {"a second time of hour 24", with([](ScheduleItemT& i) { i.useSecondTime = 1, i.secondTime.hour = 24; }),
         false},
        {"an unused second time of hour 24", with([](ScheduleItemT& i) { i.secondTime.hour = 24; }), true},
        {"a start time past any calendar",
         with([](ScheduleItemT& i) { i.startTime = {0xFFFFFFFFu, 0xFFFFFFFFu}; }), false},
    };
    for (const Case& c : cases) EXPECT_EQ(ScheduleTimer::ValidateItem(c.item), c.valid) << c.what;
}

// Takes one task through the four ways a wait can end without a firing: no such entry, time run
// out, released by a stop, and failed because the entry has no event. WaitEntry returns false in
// the checked calls, so the reason has to be read from result.
TEST(ScheduleTimerWaits, ReportAFiringOnceAndAReleaseAsNone)
{
    ScheduleTimer timer;
    LONG result = -1;
    EXPECT_FALSE(timer.WaitEntry(1, &result, 0));
    EXPECT_EQ(result, ScheduleTimer::waitNoEntry);
    ASSERT_TRUE(timer.AddEntry(Item(At(2021, 3, 1), 1, 3, 0)));
    EXPECT_FALSE(timer.WaitEntry(1, &result, 0));
    EXPECT_EQ(result, ScheduleTimer::waitTimedOut);
    ASSERT_TRUE(timer.StartThread());
    // A waiter let go by a stop (a schedule reload does the same) is told
    // that nothing fired, and the entry keeps no event.
    std::thread waiter([&] { timer.WaitEntry(1, &result, 60000); });
    // The waiter holds the entry's event while it waits (the entry and the
    // copy looked at here hold the other two references).
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Without this loop the stop could come before the waiter has taken the event, and the wait
    // would then end as waitFailed instead of waitReleased. The time limit keeps a waiter that
    // never arrives from hanging the test here.
    while (timer.Entries()[0].event.use_count() < 3 && std::chrono::steady_clock::now() < bound)
        std::this_thread::yield();
    timer.StopThread();
    // The waiter writes result, so it must have ended before result is read.
    waiter.join();
    EXPECT_EQ(result, ScheduleTimer::waitReleased);
    // After the stop even a wait of zero length fails rather than times out, which tells a stopped
    // timer from one whose entry has merely not fired.
    EXPECT_FALSE(timer.WaitEntry(1, &result, 0));
    EXPECT_EQ(result, ScheduleTimer::waitFailed);
}

// The same timer is used for all 300 rounds, so this also requires that a stopped timer can be
// started again with its entry still in place.
TEST(ScheduleTimerWaits, AStopIsNeverLost)
{
    ScheduleTimer timer;
    ASSERT_TRUE(timer.AddEntry(Item(At(2021, 3, 1), 1, 3, 0)));
    // Started and stopped at once, over and over: each stop must end its
    // thread, however close it comes to the thread's own start.
    for (int i = 0; i < 300; ++i) {
        ASSERT_TRUE(timer.StartThread());
        timer.StopThread();
        // Checked with no delay: the thread must be gone by the time StopThread returns.
        ASSERT_FALSE(timer.ThreadRunning());
    }
}

// ---- The scheduled-task manager and the facade ----

struct Script {
    CComPtr<ICfgMgr> cfgMgr;
    // Closed until the test lets the update through.
    testsupport::Gate updateGate{false};
    // The update runs on another thread while the test reads and writes these values, hence the
    // atomics.
    std::atomic<HRESULT> updateResult{UPD_S_UPDATED};
    std::atomic<int> updaters{0};
    std::atomic<int> stops{0};
    std::atomic<int> rollbacks{0};
    std::atomic<HRESULT> rollbackResult{S_OK};
    // The results of the watchdog's reloads, in turn (the last repeats).
    std::mutex lock;
    // Must never be empty, because updateBases takes size() - 1 as its last index. The tests
    // assign it without the lock, which is sound only before the manager starts or after
    // WaitUpdateEnd.
    std::vector<HRESULT> reloads{S_OK};
    std::atomic<int> reloadCalls{0};
    std::atomic<HRESULT> scannerResult{WDOG_E_NOTREADY};
};

// COM creates the scripted objects without arguments, so they find their script here. They use it
// unchecked; it is valid only between the fixture's SetUp and TearDown.
Script* g_script = nullptr;

// Plays the watchdog's part for the manager: it hands out the script's configuration manager and
// answers reloads from the script's list.
class CScriptedWatchdog : public CComObjectRootEx<CComMultiThreadModel>, public IWatchdog {
public:
    BEGIN_COM_MAP(CScriptedWatchdog)
    COM_INTERFACE_ENTRY(IWatchdog)
    END_COM_MAP()
    HRESULT requestObjectStore(IObjectStore**) override { return E_NOTIMPL; }
    HRESULT setObjectStore(IObjectStore*) override { return E_NOTIMPL; }
    HRESULT requestScannerMgr(IScannerMgr**) override { return g_script->scannerResult; }
    // CopyTo adds a reference for the caller, and the script keeps its own.
    HRESULT requestCfgMgr(ICfgMgr** out) override { return g_script->cfgMgr.CopyTo(out); }
    HRESULT registerRulvane() override { return S_OK; }
    HRESULT unregisterRulvane() override { return S_OK; }
    HRESULT updateZtbBases(BSTR) override { return E_NOTIMPL; }
    HRESULT updateBases() override
    {
        std::lock_guard<std::mutex> guard(g_script->lock);
        const size_t call = static_cast<size_t>(g_script->reloadCalls++);
        // With reloads {SCAN_E_RELOAD, S_OK} the first call takes index 0 and fails, the second
        // takes index 1, and a third is held at index 1 and succeeds too.
        return g_script->reloads[std::min(call, g_script->reloads.size() - 1)];
    }
    HRESULT stop() override { return S_OK; }
    HRESULT requestUpdaterFacade(IUnknown**) override { return E_NOTIMPL; }
    HRESULT setScanOption() override { return S_OK; }
};

class CScriptedUpdater : public CComObjectRootEx<CComMultiThreadModel>, public IUpdaterMgr {
public:
    BEGIN_COM_MAP(CScriptedUpdater)
    COM_INTERFACE_ENTRY(IUpdaterMgr)
    END_COM_MAP()
    HRESULT doUpdate() override
    {
        // Holds the update here while the gate is closed, which lets a test look at the updating
        // state. The result is read only after the gate has opened.
        g_script->updateGate.Pass();
        return g_script->updateResult;
    }
    HRESULT stopUpdate() override
    {
        // Opening the gate is what ends a held doUpdate. That call still returns updateResult, so
        // with the default result a stopped update counts as a successful one.
        ++g_script->stops;
        g_script->updateGate.Open();
        return S_OK;
    }
    HRESULT rollbackBases() override
    {
        ++g_script->rollbacks;
        return g_script->rollbackResult;
    }
    HRESULT init(IUnknown* cfg, IUnknown* signChecker) override
    {
        // Fails unless the manager passes a configuration object and a checker that really answers
        // for ISignCheckFacade, so wrong arguments show up as a failed update.
        CComQIPtr<ISignCheckFacade> checker(signChecker);
        return cfg && checker ? S_OK : E_INVALIDARG;
    }
};

template <class T>
class CFactory : public CComObjectRootEx<CComMultiThreadModel>, public IClassFactory {
public:
    BEGIN_COM_MAP(CFactory)
    COM_INTERFACE_ENTRY(IClassFactory)
    END_COM_MAP()
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** result) override
    {
        if (outer) return CLASS_E_NOAGGREGATION;
        CComObject<T>* object = nullptr;
        HRESULT hr = CComObject<T>::CreateInstance(&object);
        if (FAILED(hr)) return hr;
        // A new CComObject has no references. This one keeps it alive through QueryInterface; the
        // Release below then leaves the caller's reference, or destroys the object if the
        // interface was refused.
        object->AddRef();
        hr = object->QueryInterface(iid, result);
        object->Release();
        // Only updaters that were handed out are counted, so the tests can tell how many updates
        // really started.
        if (SUCCEEDED(hr) && std::is_same_v<T, CScriptedUpdater>) ++g_script->updaters;
        return hr;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
};

template <class T>
DWORD Register(REFCLSID clsid, DWORD context)
{
    CComObject<CFactory<T>>* factory = nullptr;
    CComObject<CFactory<T>>::CreateInstance(&factory);
    // Holds the factory during registration; afterwards the class table's own reference keeps it
    // until the cookie is revoked.
    CComPtr<IClassFactory> holder(factory);
    DWORD cookie = 0;
    // An ASSERT cannot be used here, because it returns without a value and this function has to
    // give back the cookie.
    EXPECT_EQ(CoRegisterClassObject(clsid, holder, context, REGCLS_MULTIPLEUSE, &cookie), S_OK);
    return cookie;
}

class SchedTaskMgrTest : public testsupport::PlatformTest {
protected:
    void SetUp() override
    {
        // S_OK rather than S_FALSE: COM must not be initialised on this thread already.
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        ASSERT_EQ(CTracer::Init(platform::Widen(root_ / "kernel").c_str(), TRACE_TO_EVENTLOG, u"UBRA"), S_OK);
        std::string output;
        ASSERT_EQ(testsupport::RunCommand(testsupport::ProgramPath("platform") + " regsvr '" +
                                              testsupport::LibraryPath("libsettingsserver.so") + "'",
                                          &output, true),
                  0)
            << output;
        // Set before the factories are registered, since every scripted object reads it.
        g_script = &script_;
        ASSERT_EQ(script_.cfgMgr.CoCreateInstance(CLSID_CfgMgr, nullptr, CLSCTX_INPROC_SERVER), S_OK);
        cookies_.push_back(Register<CScriptedWatchdog>(CLSID_Watchdog, CLSCTX_LOCAL_SERVER));
        cookies_.push_back(Register<CScriptedUpdater>(CLSID_UpdaterMgr, CLSCTX_INPROC_SERVER));
    }
    void TearDown() override
    {
        // The order matters: a held update is let go first, then the manager is destroyed while
        // the script can still be reached, and the classes and the configuration manager are given
        // up before COM is closed.
        script_.updateGate.Open();
        manager_.reset();
        for (DWORD cookie : cookies_) CoRevokeClassObject(cookie);
        script_.cfgMgr.Release();
        g_script = nullptr;
        CTracer::Uninit(u"UBRA");
        CoUninitialize();
    }
    // Replaces the whole stored schedule. The manager sees it only at Start or LoadSchedule. A
    // failed ASSERT leaves this helper but not the test that called it.
    void Schedule(const std::vector<ScheduleItemT>& items)
    {
        CComPtr<IUnknown> object;
        ASSERT_EQ(script_.cfgMgr->requestObject(PSS_Schedule, requestWrite, &object), S_OK);
        CComQIPtr<IScheduleCfg> schedule(object);
        ASSERT_EQ(schedule->setSchedule(static_cast<LONG>(items.size()), const_cast<ScheduleItemT*>(items.data())),
                  S_OK);
        ASSERT_EQ(script_.cfgMgr->commitObject(schedule), S_OK);
    }
    size_t Records(HRESULT code)
    {
        std::vector<platform::EventRecord> all;
        platform::ReadEventLog("Application", all);
        size_t count = 0;
        // Each match adds 1. Failure codes are negative as HRESULT, so the cast is needed to
        // compare them with the unsigned event id.
        for (const auto& record : all) count += record.source == "UBRA" && record.eventId == static_cast<DWORD>(code);
        return count;
    }
    std::string State(UpdateStateT* state, HRESULT* hr)
    {
        CComBSTR text;
        *hr = facade_.getUpdateState(state, &text);
        return platform::Narrow(text.view());
    }

    Script script_;
    std::vector<DWORD> cookies_;
    CSignCheckFacade signCheck_;
    // Receives the address of signCheck_, which is therefore declared first and outlives the
    // manager.
    std::unique_ptr<CSchedTaskMgr> manager_ = std::make_unique<CSchedTaskMgr>(&signCheck_);
    CUpdaterFacade facade_;
};

const std::string kReady = "\xd0\x93\xd0\xbe\xd1\x82\xd0\xbe\xd0\xb2";
const std::string kUpdating =
    "\xd0\x98\xd0\xb4\xd0\xb5\xd1\x82 \xd0\xbe\xd0\xb1\xd0\xbd\xd0\xbe\xd0\xb2\xd0\xbb\xd0\xb5\xd0\xbd\xd0\xb8\xd0\xb5...";

TEST_F(SchedTaskMgrTest, TheFacadeWithoutAManagerFailsAndChecksItsArguments)
{
    UpdateStateT state = ustateUnknown;
    BSTR text = nullptr;
    EXPECT_EQ(facade_.startUpdate(), E_FAIL);
    EXPECT_EQ(facade_.stopUpdate(), E_FAIL);
    EXPECT_EQ(facade_.reloadSchedule(), E_FAIL);
    EXPECT_EQ(facade_.getUpdateState(&state, &text), E_FAIL);
    ULONG count = 0, year = 0, month = 0, day = 0;
    EXPECT_EQ(facade_.getBasesInfo(&count, nullptr, &month, &day), E_INVALIDARG);
    // Not ready (or reloading): no information.
    EXPECT_EQ(facade_.getBasesInfo(&count, &year, &month, &day), UPD_E_BASESINFO);
    // One record for two calls: the call refused for its null pointer logged none.
    EXPECT_EQ(Records(UPD_E_BASESINFO), 1u);
    void* other = nullptr;
    EXPECT_EQ(facade_.QueryInterface(IID_IWatchdog, &other), E_NOINTERFACE);
    EXPECT_EQ(facade_.AttachSchedTaskMgr(nullptr), E_INVALIDARG);
    EXPECT_EQ(facade_.AttachSchedTaskMgr(manager_.get()), S_OK);
    EXPECT_EQ(facade_.AttachSchedTaskMgr(manager_.get()), E_FAIL);
    // Attached but not started.
    EXPECT_EQ(facade_.getUpdateState(&state, &text), SCHED_E_NOTSTARTED);
    // The state is filled in although the call itself fails.
    EXPECT_EQ(state, ustateError);
    EXPECT_EQ(facade_.startUpdate(), SCHED_E_NOTSTARTED);
}

TEST_F(SchedTaskMgrTest, AnUpdateOnDemandRunsOnceAtATimeAndReportsItsState)
{
    // An empty schedule leaves the demand below as the only source of updates.
    Schedule({});
    ASSERT_EQ(facade_.AttachSchedTaskMgr(manager_.get()), S_OK);
    ASSERT_EQ(manager_->Start(), S_OK);
    UpdateStateT state = ustateUnknown;
    HRESULT hr = E_FAIL;
    EXPECT_EQ(State(&state, &hr), kReady);
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(state, ustateReady);

    ASSERT_EQ(facade_.startUpdate(), S_OK);
    // Waits until the updater has reached the gate; otherwise the state could be read before the
    // update is under way.
    ASSERT_TRUE(script_.updateGate.WaitArrivals(1));
    // A second demand is accepted but joins the running update, as the single updater counted
    // below shows.
    EXPECT_EQ(facade_.startUpdate(), S_OK);
    EXPECT_EQ(State(&state, &hr), kUpdating);
    EXPECT_EQ(hr, S_FALSE);
    EXPECT_EQ(state, ustateUpdating);
    // Without a text pointer only the state is filled.
    EXPECT_EQ(facade_.getUpdateState(&state, nullptr), S_FALSE);
    EXPECT_EQ(facade_.getUpdateState(nullptr, nullptr), E_INVALIDARG);

    // The stop reaches the running updater.
    EXPECT_EQ(facade_.stopUpdate(), S_OK);
    ASSERT_TRUE(manager_->WaitUpdateEnd(30000));
    EXPECT_EQ(script_.stops, 1);
    EXPECT_EQ(script_.updaters, 1);
    // The stopped updater still reported UPD_S_UPDATED, so the reload follows.
    EXPECT_EQ(script_.reloadCalls, 1);
    EXPECT_EQ(State(&state, &hr), kReady);
    EXPECT_EQ(state, ustateReady);
    EXPECT_EQ(Records(UPD_I_STARTED), 1u);
    EXPECT_EQ(Records(UPD_S_FINISHED), 1u);
}

TEST_F(SchedTaskMgrTest, AReloadThatFailsRollsBackAndReloadsTheOldDatabases)
{
    script_.updateGate.Open();
    // The first reload fails and causes the rollback; the second loads the restored databases. The
    // update is still logged as failed.
    script_.reloads = {SCAN_E_RELOAD, S_OK};
    ASSERT_EQ(manager_->Start(), S_OK);
    ASSERT_EQ(manager_->UpdateNow(), S_OK);
    ASSERT_TRUE(manager_->WaitUpdateEnd(30000));
    EXPECT_EQ(script_.rollbacks, 1);
    EXPECT_EQ(script_.reloadCalls, 2);
    EXPECT_EQ(Records(UPD_E_RELOAD), 1u);
    EXPECT_EQ(Records(UPD_E_FAILED), 1u);

    // A rollback that fails: no second reload.
    script_.rollbackResult = E_FAIL;
    script_.reloads = {SCAN_E_RELOAD};
    // Starts the list of results from its first entry again. The rollback and event counts are not
    // reset, so the checks below expect the sums of both halves.
    script_.reloadCalls = 0;
    ASSERT_EQ(manager_->UpdateNow(), S_OK);
    ASSERT_TRUE(manager_->WaitUpdateEnd(30000));
    EXPECT_EQ(script_.rollbacks, 2);
    EXPECT_EQ(script_.reloadCalls, 1);
    EXPECT_EQ(Records(UPD_E_FAILED), 2u);
}

TEST_F(SchedTaskMgrTest, AFailedUpdateIsNotReloadedAndTheScheduleIsReadAtStartAndOnReload)
{
    script_.updateGate.Open();
    script_.updateResult = UPD_E_ALLFAILED;
    ScheduleItemT bad = Item(At(2021, 3, 1), 1, 25, 0);
    // With a task number of its own, the item can be refused only for its hour 25. The other item
    // must still be loaded, which leaves one entry.
    bad.taskID = 2;
    Schedule({Item(At(2021, 3, 1), 1, 3, 0), bad});
    ASSERT_EQ(manager_->Start(), S_OK);
    EXPECT_EQ(manager_->Timer().Entries().size(), 1u);
    ASSERT_EQ(manager_->UpdateNow(), S_OK);
    ASSERT_TRUE(manager_->WaitUpdateEnd(30000));
    EXPECT_EQ(script_.reloadCalls, 0);
    EXPECT_EQ(Records(UPD_E_FAILED), 1u);

    ScheduleItemT second = Item(At(2021, 3, 1), 1, 4, 0);
    second.taskID = 2;
    Schedule({Item(At(2021, 3, 1), 1, 5, 0), second});
    // Loading on a running manager replaces the entries rather than adding to them: the 03:00 item
    // is gone and task 1 now runs at hour 5.
    ASSERT_EQ(manager_->LoadSchedule(), S_OK);
    const auto entries = manager_->Timer().Entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].item.time.hour, 5);
    // A reload while the update task waits starts no update.
    EXPECT_EQ(script_.updaters, 1);
}

}  // namespace
