// The scanner manager against the scripted engine: verdicts and counters,
// the client registry, the queue limit, the scan options and stop.
#include <thread>

#include "Common/Codes/ResultCodes.h"
#include "ScannerFixture.h"

#include <unistd.h>

#include <cstring>

#include "Platform/Base/Machine.h"
#include "Platform/Base/Strings.h"
#include "Platform/Windows.h"

namespace scannertest {
namespace {

// Runs the manager against a fixed table of engine answers and checks what clients, counters and
// the engine's log show for them. The content of an object picks its line in the table, so a test
// chooses an outcome by the text it scans, and text without a line comes back clean. Settings are
// changed before Start where the manager reads them while it starts up. Tests that need a full
// queue or busy threads scan "hold", wait until the engine holds those scans, and release them
// before anything that waits for the threads to finish.
constexpr const char* kTable =
    "count 42\ndate 2024 5 6\n"
    "match clean 0 - 0\nmatch infected 1 Eicar-Test 0\nmatch cured 2 Cured.A 0\n"
    "match suspicious 3 Heur.B 0\nmatch notscanned4 4 - 0\nmatch notscanned5 5 - 0\n"
    "match cancelled 6 - 0\nmatch corrupted 64 - 0\nmatch failure -1 - 0\nmatch unknown 7 Odd 0\n"
    "match hold 0 - 0 hold\n";

class ScannerMgrTest : public ScannerTest {
protected:
    void Start()
    {
        // Must come first: WaitReady creates the manager, whose first initialisation reads the
        // script. A failed assertion ends Start but not the test that called it.
        WriteScript(kTable);
        ASSERT_TRUE(WaitReady());
    }
};

struct VerdictCase {
    const char* content;
    ScanningResultT result;
    const char* virus;
};

TEST_F(ScannerMgrTest, VerdictTableAndCounterSlots)
{
    // Before Start, which makes the manager; it would not bind counters registered later.
    EnableCounters();
    Start();
    // Codes and verdicts are not one to one: 4 and 5 both become sresultNonScanned, 3 is reported
    // as infected with its name, and 6, -1 and 7 all become scan errors. For 7 the name Odd in the
    // table is not passed on.
    const VerdictCase cases[] = {
        {"clean", sresultClean, ""},           {"infected", sresultInfected, "Eicar-Test"},
        {"cured", sresultCurred, "Cured.A"},    {"suspicious", sresultInfected, "Heur.B"},
        {"notscanned4", sresultNonScanned, ""}, {"notscanned5", sresultNonScanned, ""},
        {"cancelled", sresultScanError, ""},    {"corrupted", sresultDamaged, ""},
        {"failure", sresultScanError, ""},      {"unknown", sresultScanError, ""},
    };
    auto sink = fakes::Make<Sink>();
    GUID client{};
    ASSERT_EQ(Manager()->registerScannerClient(sink, &client), S_OK);
    for (const VerdictCase& c : cases) {
        const GUID task = ScanEx(c.content, client);
        const Verdict v = sink->Of(task);
        EXPECT_EQ(v.result, c.result) << c.content;
        EXPECT_EQ(v.virus, c.virus) << c.content;
    }
    // 3000 bytes more, so that the kilobyte total moves.
    const GUID big = ScanEx(std::string(3000, 'x'), client);
    EXPECT_EQ(sink->Of(big).result, sresultClean);
    // The counters are read after stop, when the threads have worked off everything and no value
    // moves any more.
    ASSERT_EQ(Manager()->stop(), S_OK);

    auto counters = ReadCounters();
    // Slot 1 counts the 10 cases and the 3000-byte object, slot 2 that object and "clean". The
    // slots do not mirror the verdicts: "suspicious" counts in slot 4 and not in 9, slot 5 has 3
    // where two cases answer sresultNonScanned, and slot 8 stays 0 although three cases answer
    // sresultScanError.
    const unsigned long long expected[11] = {0, 11, 2, 1, 1, 3, 1, 1, 0, 1, 0};
    for (int slot = 1; slot <= 10; ++slot) {
        std::string names;
        for (const auto& [name, value] : counters) names += "[" + name + "]";
        // Asked before the lookup below, because operator[] would add a missing name with the
        // value 0 and slots 8 and 10 would pass without a counter.
        ASSERT_TRUE(counters.count(kSlotNames[slot])) << kSlotNames[slot] << " among " << names;
        EXPECT_EQ(counters[kSlotNames[slot]], expected[slot]) << "slot " << slot;
    }
    // The contents of the cases add up to 82 bytes, so 3082 / 1024 gives 3. Rounding down object
    // by object would give 2, so the test also shows that bytes are summed before they are
    // divided.
    size_t bytes = 3000;
    for (const VerdictCase& c : cases) bytes += std::strlen(c.content);
    EXPECT_EQ(counters[kKilobytesName], bytes / 1024);
}

TEST_F(ScannerMgrTest, BasesInfoStatusAndUnsupportedScan)
{
    Start();
    ULONG count = 0, year = 0, month = 0, day = 0;
    ASSERT_EQ(Manager()->getBasesInfo(&count, &year, &month, &day), S_OK);
    EXPECT_EQ(count, 42u);
    EXPECT_EQ(year, 2024u);
    EXPECT_EQ(month, 5u);
    EXPECT_EQ(day, 6u);
    EXPECT_EQ(Manager()->getBasesInfo(nullptr, &year, &month, &day), SCAN_E_INVALIDARG);
    GUID task{};
    EXPECT_EQ(Manager()->scan(GUID{}, GUID{}, 0, &task), SCAN_E_NOTIMPL);
    // The call is answered with S_OK but changes nothing: the status read back is still
    // sstatusCheck.
    EXPECT_EQ(Manager()->setStatus(sstatusError), S_OK);
    ScannerStatusT status = sstatusUnknown;
    ASSERT_EQ(Manager()->getStatus(&status), S_OK);
    EXPECT_EQ(status, sstatusCheck);
}

TEST_F(ScannerMgrTest, NotReadyBeforeTheEngineIsInitialised)
{
    // No script: init answers 0x8004025C and the manager stays initialising.
    GUID id{};
    auto sink = fakes::Make<Sink>();
    // The missing sink is not what is reported: not being ready takes precedence over the
    // argument.
    EXPECT_EQ(Manager()->registerScannerClient(nullptr, &id), SCAN_E_NOTREADY);
    EXPECT_EQ(Manager()->registerScannerClient(sink, &id), SCAN_E_NOTREADY);
    EXPECT_EQ(Manager()->scanExQ(store_, sink, GUID{}, 0, &id), SCAN_E_NOTREADY);
    EXPECT_EQ(Manager()->isReady(), SCAN_E_NOTREADY);
}

TEST_F(ScannerMgrTest, FailingSinkLosesOnlyThatRegistration)
{
    cfg_->threadCount = 1;  // tasks are worked off in order
    Start();
    auto sink = fakes::Make<Sink>();
    GUID first{}, second{};
    ASSERT_EQ(Manager()->registerScannerClient(sink, &first), S_OK);
    ASSERT_EQ(Manager()->registerScannerClient(sink, &second), S_OK);
    EXPECT_NE(first, second);
    // Makes the sink refuse one verdict. The manager then drops the registration it was meant for,
    // while the same sink stays registered under the second id.
    sink->failNext = 1;
    ScanEx("clean", first);
    const GUID later = ScanEx("infected", second);
    // With a single scan thread, the verdict for this task means that the earlier one, with its
    // failed delivery, has been dealt with.
    EXPECT_EQ(sink->Of(later).result, sresultInfected);
    EXPECT_EQ(Manager()->unregisterScannerClient(first), SCAN_E_NOCLIENT);
    // A task already queued for the removed id is dropped without a verdict.
    ScanEx("clean", first);
    const GUID last = ScanEx("clean", second);
    sink->Of(last);
    // The refused delivery, the infected one and the last one. The task for the removed id was
    // accepted into the queue but adds nothing.
    EXPECT_EQ(sink->Verdicts().size(), 3u);
    EXPECT_EQ(Manager()->unregisterScannerClient(second), S_OK);
    EXPECT_EQ(Manager()->unregisterScannerClient(second), SCAN_E_NOCLIENT);
}

TEST_F(ScannerMgrTest, UnregisteredClientsTasksAreDroppedAndCountedOff)
{
    EnableCounters();
    Start();
    auto holder = fakes::Make<Sink>();
    auto gone = fakes::Make<Sink>();
    GUID client{};
    ASSERT_EQ(Manager()->registerScannerClient(gone, &client), S_OK);
    ScanQ("hold", holder);
    ScanQ("hold", holder);
    // Both scan threads are now busy, so the five tasks below stay in the queue until their client
    // is gone.
    ASSERT_TRUE(WaitHeld(2));
    for (int i = 0; i < 5; ++i) ScanEx("clean", client);
    ASSERT_EQ(Manager()->unregisterScannerClient(client), S_OK);
    ReleaseHeld();
    ASSERT_TRUE(holder->WaitForCount(2));
    ASSERT_EQ(Manager()->stop(), S_OK);  // waits until the threads worked everything off
    EXPECT_TRUE(gone->Verdicts().empty());
    // Slot 10 is the queue length. Dropped tasks have to lower it too, otherwise it would stay at
    // 5.
    EXPECT_EQ(ReadCounters()[kSlotNames[10]], 0u);
}

TEST_F(ScannerMgrTest, QueueLimitStopAndLeftoverTasks)
{
    cfg_->queueSize = 0;  // 0 means 1024
    Start();
    auto sink = fakes::Make<Sink>();
    GUID client{}, task{};
    ASSERT_EQ(Manager()->registerScannerClient(sink, &client), S_OK);
    ScanEx("hold", client);
    ScanEx("hold", client);
    ASSERT_TRUE(WaitHeld(2));
    const GUID object = store_->Add("clean");
    // 1024 pending still queue (the count becomes 1025); 1025 pending are refused.
    for (int i = 2; i < 1025; ++i) ASSERT_EQ(Manager()->scanEx(store_, client, object, 0, &task), S_OK) << i;
    EXPECT_EQ(Manager()->scanEx(store_, client, object, 0, &task), SCAN_E_QUEUEFULL);
    // The limit does not apply to scanExQ, so this becomes task 1026.
    EXPECT_EQ(Manager()->scanExQ(store_, sink, object, 0, &task), S_OK);

    // stop: the state is stopped at once, the queue limit still answers first.
    std::thread stopper([this] { EXPECT_EQ(mgr_->stop(), S_OK); });
    while (Manager()->isReady() == S_OK) std::this_thread::yield();
    EXPECT_EQ(Manager()->scanEx(store_, client, object, 0, &task), SCAN_E_QUEUEFULL);
    // stop returns only after the held scans have ended, so this comes before the join.
    ReleaseHeld();
    stopper.join();
    // Every queued task got a verdict: the two scanned, the rest not scanned.
    ASSERT_TRUE(sink->WaitForCount(1026, std::chrono::milliseconds(1000)));
    size_t nonScanned = 0;
    for (const Verdict& v : sink->Verdicts()) nonScanned += v.result == sresultNonScanned;
    // The 1026 tasks less the two that were already inside the engine.
    EXPECT_EQ(nonScanned, 1024u);
    // With the queue empty again, the limit no longer hides the stopped state.
    EXPECT_EQ(Manager()->scanEx(store_, client, object, 0, &task), SCAN_E_NOTREADY);
}

struct FlagsCase {
    ULONG options;
    ULONG taskOption;
    const char* expected;  // the engine log line
};

TEST_F(ScannerMgrTest, EngineFlagsAndCureFollowTheScanOptions)
{
    cfg_->threadCount = 1;
    Start();
    // Option 0x01 turns check into cure, and scanNoCure on the task turns it back. 0x06 changes
    // the flags from D70400 to 70400, with or without 0x01; 0x80 alone leaves them as they are for
    // 0.
    const FlagsCase cases[] = {
        {0x00, 0, "check D70400"}, {0x01, 0, "cure D70400"},  {0x01, scanNoCure, "check D70400"},
        {0x06, 0, "check 70400"},  {0x07, 0, "cure 70400"},   {0x80, 0, "check D70400"},
        {0x7E, scanNoCure, "check DF0400"},
    };
    // setScanOption re-reads only the options: a new databases folder is not used.
    cfg_->basesFolder = u"/nonexistent";
    auto sink = fakes::Make<Sink>();
    int n = 0;
    for (const FlagsCase& c : cases) {
        cfg_->scanOptions = c.options;
        ASSERT_EQ(Manager()->setScanOption(), S_OK);
        // The log grows over all cases and some expected lines share their flags, so a content of
        // its own ties each line to its case.
        const std::string content = "file" + std::to_string(n++);
        sink->Of(ScanQ(content, sink, c.taskOption));
        EXPECT_NE(EngineLog().find(std::string(c.expected) + " " + content + "\n"), std::string::npos)
            << c.expected << "\n" << EngineLog();
    }
    // First and last position are equal when the text occurs no more than once. It is also part of
    // uninit, so an engine given up on the way would show as well.
    const std::string log = EngineLog();
    EXPECT_EQ(log.find("init"), log.rfind("init")) << "the engine was initialised again";
}

TEST_F(ScannerMgrTest, ZeroThreadCountStartsTheDefaultThreads)
{
    cfg_->threadCount = 0;
    Start();
    auto sink = fakes::Make<Sink>();
    EXPECT_EQ(sink->Of(ScanQ("infected", sink)).result, sresultInfected);
    // The thread count followed by the fixture's queue size of 2000: a setting of 0 becomes 8
    // threads.
    EXPECT_NE(EngineLog().find(" 8 2000\n"), std::string::npos) << EngineLog();
}

// More threads than the default thread count: every one of them scans at
// the same time.
TEST_F(ScannerMgrTest, EveryScanThreadOfTheSettingsScansAtOnce)
{
    cfg_->threadCount = 12;
    Start();
    auto sink = fakes::Make<Sink>();
    for (int i = 0; i < 12; ++i) ScanQ("hold", sink);
    // Each held scan occupies its thread, so 12 of them at once need 12 threads.
    EXPECT_TRUE(WaitHeld(12));
    ReleaseHeld();
    EXPECT_TRUE(sink->WaitForCount(12));
}

// The thread count from the settings, and what the engine and the scan
// threads get: within 1..256.
struct ThreadCountCase {
    ULONG setting;
    ULONG used;
};

// Joins the helpers and table of ScannerMgrTest with a pair of setting and expected count for each
// run.
class ScannerThreadCountTest : public ScannerMgrTest, public ::testing::WithParamInterface<ThreadCountCase> {};

TEST_P(ScannerThreadCountTest, ThreadCountIsClampedToItsRange)
{
    cfg_->threadCount = GetParam().setting;
    Start();
    auto sink = fakes::Make<Sink>();
    EXPECT_EQ(sink->Of(ScanQ("infected", sink)).result, sresultInfected);
    // The leading space keeps a shorter number from matching the end of a longer one: " 1 2000" is
    // not found in " 11 2000".
    EXPECT_NE(EngineLog().find(" " + std::to_string(GetParam().used) + " 2000\n"), std::string::npos)
        << EngineLog();
}

// The values take both ends of the range, the first one beyond it and one far beyond. 0 is not
// clamped to 1 but stands for the default, which has its own test above.
INSTANTIATE_TEST_SUITE_P(Settings, ScannerThreadCountTest,
                         ::testing::Values(ThreadCountCase{1, 1}, ThreadCountCase{256, 256},
                                           ThreadCountCase{257, 256}, ThreadCountCase{4096, 256}),
                         [](const ::testing::TestParamInfo<ThreadCountCase>& info) {
                             // Test names must be unique and free of special characters, so they
                             // are built from the setting.
                             return "Setting" + std::to_string(info.param.setting);
                         });

TEST_F(ScannerMgrTest, ObjectStoreFailureClosesTheObject)
{
    Start();
    auto sink = fakes::Make<Sink>();
    // The failure stays in force until S_OK is set for the same method below.
    store_->Fail("getObjectInfo", E_FAIL);
    EXPECT_EQ(sink->Of(ScanQ("infected", sink)).result, sresultScanError);
    // Checked right after the verdict, so the object must be closed before the sink is called,
    // also when asking for its information failed.
    EXPECT_EQ(store_->OpenHandles(), 0u);
    store_->Fail("getObjectInfo", S_OK);
    EXPECT_EQ(sink->Of(ScanQ("infected", sink)).result, sresultInfected);
    EXPECT_EQ(store_->OpenHandles(), 0u);
}

TEST_F(ScannerMgrTest, OnlyFilesInsideTheStoreFolderAreScanned)
{
    Start();
    testsupport::WriteFile(root_ / "outside.txt", "infected");
    ASSERT_EQ(symlink((root_ / "outside.txt").c_str(), (storeDir_ + "/link").c_str()), 0);
    ASSERT_TRUE(platform::MakeFolders(root_ / "store2"));
    testsupport::WriteFile(root_ / "store2/x", "infected");
    // In order: a file outside, a link in the folder that leads outside, a way out through "..", a
    // folder whose path merely begins with the store's path, the folder itself, and a missing
    // file. The outside files hold "infected", so one that got through would be reported as
    // infected and not as a scan error.
    const std::string names[] = {root_ / "outside.txt", storeDir_ + "/link", storeDir_ + "/../outside.txt",
                                 root_ / "store2/x", storeDir_, storeDir_ + "/missing"};
    auto sink = fakes::Make<Sink>();
    for (const std::string& name : names) {
        const GUID object = store_->Add("unused");
        store_->SetPhysicalName(object, platform::Widen(name));
        GUID task{};
        ASSERT_EQ(Manager()->scanExQ(store_, sink, object, 0, &task), S_OK);
        EXPECT_EQ(sink->Of(task).result, sresultScanError) << name;
    }
    // The refusal comes before the engine is asked, so its log holds no scan.
    EXPECT_EQ(EngineLog().find("check"), std::string::npos) << EngineLog();
}

TEST_F(ScannerMgrTest, StoppedManagerStaysStopped)
{
    Start();
    ASSERT_EQ(Manager()->stop(), S_OK);
    EXPECT_EQ(Manager()->isReady(), SCAN_E_NOTREADY);
    // No reload thread listens any more: answered at once.
    EXPECT_EQ(Manager()->updateBases(), SCAN_E_RELOAD);
    GUID id{};
    auto sink = fakes::Make<Sink>();
    EXPECT_EQ(Manager()->registerScannerClient(sink, &id), SCAN_E_NOTREADY);
    // A second stop is harmless and is answered like the first.
    EXPECT_EQ(Manager()->stop(), S_OK);
    EXPECT_EQ(Manager()->isReady(), SCAN_E_NOTREADY);
}

// An empty result can mean a missing key, a missing value or an empty value; found tells the last
// from the others. A null value name reads the key's default value.
std::string RegText(const std::u16string& key, const char16_t* value, bool* found = nullptr)
{
    HKEY opened = nullptr;
    std::string text;
    if (found) *found = false;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return text;
    WCHAR buffer[512] = {};
    // The size offered leaves out the last character of the zeroed buffer, so the text ends with a
    // null even if the stored value has none. Values that do not fit are treated as not found.
    DWORD size = sizeof(buffer) - sizeof(WCHAR);
    if (RegQueryValueExW(opened, value, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size) == ERROR_SUCCESS) {
        text = platform::Narrow(buffer);
        if (found) *found = true;
    }
    RegCloseKey(opened);
    return text;
}

TEST_F(ScannerMgrTest, RegistrationScript)
{
    // These keys were written by DllRegisterServer, which SetUp called for the scanner module.
    const std::u16string cls = u"CLSID\\{F333D243-52AE-450E-B927-7B0A458465FA}";
    EXPECT_EQ(RegText(cls + u"\\InprocServer32", u"ThreadingModel"), "Free");
    EXPECT_EQ(RegText(cls, u"AppID"), "{8772798D-7C16-47b7-8CBF-164F751A0A92}");
    bool found = false;
    // The value has to exist and be empty, which the text alone cannot show. COM takes an empty
    // DllSurrogate as a request for its standard surrogate process.
    EXPECT_EQ(RegText(u"AppID\\{8772798D-7C16-47b7-8CBF-164F751A0A92}", u"DllSurrogate", &found), "");
    EXPECT_TRUE(found);
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"VRX4ISA.Scanner.ScannerMgr", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_ScannerMgr);
}

}  // namespace
}  // namespace scannertest
