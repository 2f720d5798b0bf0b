// The scanner's parts on their own: the engine flags, the cure rule, the
// path guard and a queue that cannot take a task.
#include <gtest/gtest.h>

#include <unistd.h>

#include "EngineFlags.h"
#include "ScanQueue.h"
#include "StoreFolderGuard.h"
#include "TestObjects.h"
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

class ScanQueueTest : public testsupport::PlatformTest {};

TEST_F(ScanQueueTest, TaskThatCannotBePostedIsReleased)
{
    auto store = Make<TestStore>(root_.path());
    auto sink = Make<TestSink>();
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

}  // namespace
}  // namespace scannertest
