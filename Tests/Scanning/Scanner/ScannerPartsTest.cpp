// The scanner's parts on their own: the engine flags, the cure rule, the
// path guard, a queue that cannot take a task and the counter writes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "EngineFlags.h"
#include "ScanCounters.h"
#include "ScanQueue.h"
#include "StoreFolderGuard.h"
#include "Fakes/FakeObjectStore.h"
#include "Fakes/FakeScannerSink.h"
#include "TestRoot.h"
#include "VerdictMap.h"
#include "Platform/Base/Machine.h"
#include "Platform/Base/Strings.h"

namespace scannertest {
namespace {

TEST(EngineFlags, Table)
{
    const std::pair<ULONG, ULONG> cases[] = {{0x00, 0xD70400}, {0x01, 0xD70400}, {0x06, 0x70400},
                                             {0x02, 0x60400},  {0x08, 0xC0000},   {0x10, 0x140000},
                                             {0x20, 0x440000}, {0x40, 0x840000},  {0x7F, 0xDF0400},
                                             {0x100, 0xD70400}};
    for (const auto& [options, flags] : cases) EXPECT_EQ(scanner::ToEngineFlags(options), flags) << options;
    EXPECT_TRUE(scanner::UseCure(scanner::scanoptCure, 0));
    EXPECT_FALSE(scanner::UseCure(scanner::scanoptCure, scanNoCure));
    EXPECT_FALSE(scanner::UseCure(0, 0));
}

TEST(VerdictMap, UnknownCodesAreErrors)
{
    for (LONG code : {7, 63, 65, -2}) {
        const scanner::VerdictT v = scanner::MapEngineCode(code);
        EXPECT_FALSE(v.known);
        EXPECT_EQ(v.result, sresultScanError);
        EXPECT_EQ(v.slot, 0u);
    }
}

class StoreFolderGuardTest : public testsupport::PlatformTest {};

TEST_F(StoreFolderGuardTest, CanonicalPathsOnly)
{
    ASSERT_TRUE(platform::MakeFolders(root_ / "store/sub"));
    testsupport::WriteFile(root_ / "store/sub/a", "x");
    testsupport::WriteFile(root_ / "out", "x");
    ASSERT_EQ(symlink((root_ / "store/sub/a").c_str(), (root_ / "store/inner").c_str()), 0);
    ASSERT_EQ(symlink((root_ / "out").c_str(), (root_ / "store/outer").c_str()), 0);
    scanner::CStoreFolderGuard guard;
    EXPECT_FALSE(guard.Admits(platform::Widen(root_ / "store/sub/a"))) << "no folder configured";
    guard.SetFolder(platform::Widen(root_ / "store/"));
    EXPECT_TRUE(guard.Admits(platform::Widen(root_ / "store/sub/a")));
    EXPECT_TRUE(guard.Admits(platform::Widen(root_ / "store/inner")));
    EXPECT_TRUE(guard.Admits(platform::Widen(root_ / "store/sub/../sub/a")));
    EXPECT_FALSE(guard.Admits(platform::Widen(root_ / "store/outer")));
    EXPECT_FALSE(guard.Admits(platform::Widen(root_ / "store/../out")));
    EXPECT_FALSE(guard.Admits(platform::Widen(root_ / "store/sub")));
    EXPECT_FALSE(guard.Admits(u""));
}

TEST_F(StoreFolderGuardTest, DriveLettersMapIntoTheMachineRoot)
{
    ASSERT_TRUE(platform::MakeFolders(root_ / "drive_c/vault"));
    testsupport::WriteFile(root_ / "drive_c/vault/obj", "x");
    scanner::CStoreFolderGuard guard;
    guard.SetFolder(u"c:\\vault");
    EXPECT_TRUE(guard.Admits(u"C:\\vault\\obj"));
    EXPECT_FALSE(guard.Admits(u"c:\\vault\\..\\vault2\\obj"));
}

// Names below the folder through plain folders, as the stores make them, take
// a shorter way to the answer; it must be the one the canonical paths give.
TEST_F(StoreFolderGuardTest, NamesBelowTheFolder)
{
    for (const char* folder : {"real/sub", "real2", "outside"}) ASSERT_TRUE(platform::MakeFolders(root_ / folder));
    for (const char* file : {"real/obj", "real/sub/obj", "real2/obj", "outside/obj", "out", "real-obj"})
        testsupport::WriteFile(root_ / file, "x");
    ASSERT_EQ(mkfifo((root_ / "real/fifo").c_str(), 0600), 0);
    const std::pair<const char*, const char*> links[] = {
        {"real", "store"},          {"out", "real/outer"},      {"real/obj", "real/inner"},
        {"missing", "real/dangling"}, {"outside", "real/away"}, {"real/sub", "real/near"}};
    for (const auto& [target, link] : links) {
        const std::string to = target[0] == 'm' ? std::string(target) : root_ / target;
        ASSERT_EQ(symlink(to.c_str(), (root_ / link).c_str()), 0) << link;
    }
    const std::pair<const char*, bool> cases[] = {
        {"obj", true},          {"sub/obj", true},      {"inner", true},        {"near/obj", true},
        {"sub/../obj", true},   {"sub//obj", true},     {"outer", false},       {"away/obj", false},
        {"dangling", false},    {"missing", false},     {"sub/missing", false}, {"obj/x", false},
        {"fifo", false},        {"sub", false},         {".", false},           {"..", false},
        {"", false},            {"../out", false},      {"../real2/obj", false}, {"sub/../../out", false},
    };
    for (const char* folder : {"store", "store/", "real", "real//"}) {
        scanner::CStoreFolderGuard guard;
        guard.SetFolder(platform::Widen(root_ / folder));
        for (const auto& [name, admitted] : cases) {
            const std::string path = root_ / ("store/" + std::string(name));
            EXPECT_EQ(guard.Admits(platform::Widen(path)), admitted) << folder << " " << path;
        }
        // The folder's name as the start of a sibling's is not the folder.
        EXPECT_FALSE(guard.Admits(platform::Widen(root_ / "real2/obj"))) << folder;
        EXPECT_FALSE(guard.Admits(platform::Widen(root_ / "real-obj"))) << folder;
    }
}

class ScanQueueTest : public testsupport::PlatformTest {};

TEST_F(ScanQueueTest, TaskThatCannotBePostedIsReleased)
{
    auto store = fakes::Make<fakes::FakeObjectStore>();
    auto sink = fakes::Make<fakes::FakeScannerSink>();
    scanner::CScanQueue queue;  // never created: posting fails
    auto task = std::make_unique<scanner::ScanTask>();
    task->store = static_cast<IObjectStore*>(store);
    task->sink = static_cast<IScannerMgrEvents*>(sink);
    EXPECT_EQ(store->Refs(), 2u);
    EXPECT_TRUE(FAILED(queue.Post(std::move(task))));
    EXPECT_EQ(store->Refs(), 1u);
    EXPECT_EQ(sink->Refs(), 1u);
}

TEST_F(ScanQueueTest, PostedTaskComesBackWhole)
{
    scanner::CScanQueue queue;
    ASSERT_EQ(queue.Create(8), S_OK);
    auto task = std::make_unique<scanner::ScanTask>();
    task->option = 7;
    scanner::ScanTask* raw = task.get();
    ASSERT_EQ(queue.Post(std::move(task)), S_OK);
    scanner::ScanTaskPtr taken;
    DWORD error = 0;
    ASSERT_EQ(queue.Take(1000, taken, error), scanner::CScanQueue::TakeResult::task);
    EXPECT_EQ(taken.get(), raw);
    EXPECT_EQ(taken->option, 7u);
    EXPECT_EQ(queue.Take(0, taken, error), scanner::CScanQueue::TakeResult::timeout);
}

// The counter section as the scanner's writes reach it. One chosen write can be
// held before it lands, as a preempted thread or a page fault on the shared
// section holds it, so that another write overtakes it.
class SectionProbe {
public:
    static SectionProbe& Instance()
    {
        static SectionProbe probe;
        return probe;
    }
    static HRESULT SetCounter(DWORD slot, DWORD value) { return Instance().Land(false, slot, value); }
    static HRESULT SetCounter64(DWORD slot, ULONGLONG value) { return Instance().Land(true, slot, value); }

    void Hold(bool wide, DWORD slot, ULONGLONG value)
    {
        std::lock_guard<std::mutex> guard(lock_);
        hold_ = {true, wide, slot, value};
        held_ = released_ = false;
    }
    bool WaitHeld()
    {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, std::chrono::seconds(20), [this] { return held_; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> guard(lock_);
        released_ = true;
        changed_.notify_all();
    }
    ULONGLONG Value(bool wide, DWORD slot)
    {
        std::lock_guard<std::mutex> guard(lock_);
        return (wide ? wide_ : narrow_)[slot];
    }

private:
    struct HoldT {
        bool armed;
        bool wide;
        DWORD slot;
        ULONGLONG value;
    };
    HRESULT Land(bool wide, DWORD slot, ULONGLONG value)
    {
        std::unique_lock<std::mutex> guard(lock_);
        if (slot > 64) return E_FAIL;
        if (hold_.armed && hold_.wide == wide && hold_.slot == slot && hold_.value == value) {
            hold_.armed = false;
            held_ = true;
            changed_.notify_all();
            changed_.wait_for(guard, std::chrono::seconds(20), [this] { return released_; });
        }
        (wide ? wide_ : narrow_)[slot] = value;
        return S_OK;
    }

    std::mutex lock_;
    std::condition_variable changed_;
    HoldT hold_{};
    bool held_ = false, released_ = false;
    ULONGLONG narrow_[65] = {}, wide_[65] = {};
};

struct OvertakenWriteCase {
    const char* name;
    bool wide;         // the 64-bit kilobyte slot
    DWORD slot;
    int before;        // changes made before the race
    ULONGLONG stale;   // the value of the write that is held and overtaken
    std::function<void(scanner::CScanCounters&)> change;
    std::function<ULONGLONG(const scanner::CScanCounters&)> current;
};

class ScanCountersTest : public testsupport::PlatformTest {};

// Two threads change one counter at once, and the write of the first change
// lands after the write of the second. The section must still end with the
// counter's value, not with the overtaken one: a reader (`platform perf`)
// would otherwise show a count that is never corrected, such as a queue
// length of 1 on an idle scanner.
TEST_F(ScanCountersTest, OvertakenWriteDoesNotStayInTheSection)
{
    const OvertakenWriteCase cases[] = {
        {"pending", false, scanner::slotQueueLength, 2, 1,
         [](scanner::CScanCounters& c) { c.PendingDecrement(); },
         [](const scanner::CScanCounters& c) -> ULONGLONG { return c.Pending(); }},
        {"count", false, scanner::slotClean, 0, 1, [](scanner::CScanCounters& c) { c.Count(scanner::slotClean); },
         [](const scanner::CScanCounters& c) -> ULONGLONG { return c.Value(scanner::slotClean); }},
        {"kilobytes", true, 1, 0, 1,
         [](scanner::CScanCounters& c) {
             c.AddBytes(1024);
             c.WriteKilobytes();
         },
         [](const scanner::CScanCounters& c) -> ULONGLONG { return c.Bytes() / 1024; }},
    };
    for (const OvertakenWriteCase& c : cases) {
        SectionProbe& probe = SectionProbe::Instance();
        scanner::CScanCounters counters(&SectionProbe::SetCounter, &SectionProbe::SetCounter64);
        for (int i = 0; i < c.before; ++i) counters.PendingIncrement();
        probe.Hold(c.wide, c.slot, c.stale);
        std::thread first([&] { c.change(counters); });
        ASSERT_TRUE(probe.WaitHeld()) << c.name;
        c.change(counters);  // overtakes the held write
        probe.Release();
        first.join();
        EXPECT_NE(c.current(counters), c.stale) << c.name;
        EXPECT_EQ(probe.Value(c.wide, c.slot), c.current(counters)) << c.name;
    }
}

}  // namespace
}  // namespace scannertest
