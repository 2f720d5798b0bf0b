/*
 * Runs a thread group through creating, waiting and destruction with real threads. Two things are
 * measured: a shared counter tells how many thread routines came to their end, and the platform's
 * live handle count tells whether the group closed what it opened. Threads either end at once or
 * are held on an event that a helper std::thread sets after a short sleep, while the test is
 * already in the wait.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Common/ThreadGroup.h"
#include "Common/Win32Event.h"
#include "Platform/Windows.h"
#include "TestRoot.h"

namespace {

using testsupport::PlatformTest;

// What every thread of a test shares: it waits for `go`, then counts its end.
struct Shared {
    // Initially unset and manual-reset, so one Set releases all waiting threads as well as those
    // that reach the wait later.
    CWin32Event go{FALSE, TRUE};
    std::atomic<int> ended{0};
};

DWORD WINAPI WaitForGoThenEnd(LPVOID parameter)
{
    auto* shared = static_cast<Shared*>(parameter);
    shared->go.Wait(INFINITE);
    shared->ended.fetch_add(1);
    return 0;
}

DWORD WINAPI EndAtOnce(LPVOID parameter)
{
    static_cast<Shared*>(parameter)->ended.fetch_add(1);
    return 0;
}

class ThreadGroupTest : public PlatformTest {
protected:
    void Start(CThreadGroup& group, LPTHREAD_START_ROUTINE routine, int count)
    {
        for (int i = 0; i < count; ++i) ASSERT_EQ(group.Create(routine, &shared_), 0u);
    }

    Shared shared_;
};

TEST_F(ThreadGroupTest, EmptyGroupWaitsOnNothing)
{
    CThreadGroup group;
    EXPECT_EQ(group.WaitAll(INFINITE), 0u);
}

TEST_F(ThreadGroupTest, EndedThreadsAreJoinedAndTheirHandlesClosed)
{
    const size_t before = platform::LiveHandleCount();
    CThreadGroup group;
    Start(group, EndAtOnce, 5);
    // The group holds one handle per thread until the join, even for threads that have already
    // ended.
    EXPECT_EQ(platform::LiveHandleCount(), before + 5);
    // A time-out of 0 still joins all five threads, so it does not limit the whole wait.
    EXPECT_EQ(group.WaitAll(0), 0u);
    EXPECT_EQ(shared_.ended.load(), 5);
    EXPECT_EQ(platform::LiveHandleCount(), before);
}

TEST_F(ThreadGroupTest, FiniteTimeOutKeepsWaitingUntilEveryThreadEnded)
{
    CThreadGroup group;
    Start(group, WaitForGoThenEnd, 3);
    // The threads are held well past several time-outs of the wait.
    std::thread releaser([this] {
        Sleep(300);
        shared_.go.Set();
    });
    // With 10 ms a wait and the event set after about 300 ms, many waits time out; the result is
    // still 0, not WAIT_TIMEOUT.
    EXPECT_EQ(group.WaitAll(10), 0u);
    EXPECT_EQ(shared_.ended.load(), 3);
    releaser.join();
}

TEST_F(ThreadGroupTest, MoreThreadsThanOneWaitCoversAreAllJoined)
{
    const size_t before = platform::LiveHandleCount();
    // Win32 waits on at most 64 handles at a time, so these 135 threads make two full batches and
    // a rest of 7.
    constexpr int kThreads = 2 * MAXIMUM_WAIT_OBJECTS + 7;
    CThreadGroup group;
    Start(group, WaitForGoThenEnd, kThreads);
    EXPECT_EQ(group.Count(), static_cast<size_t>(kThreads));
    std::thread releaser([this] {
        Sleep(100);
        shared_.go.Set();
    });
    EXPECT_EQ(group.WaitAll(INFINITE), 0u);
    EXPECT_EQ(shared_.ended.load(), kThreads);
    EXPECT_EQ(platform::LiveHandleCount(), before);
    releaser.join();
}

TEST_F(ThreadGroupTest, SecondWaitAllWaitsOnNothingAndClosesNothingTwice)
{
    const size_t before = platform::LiveHandleCount();
    CThreadGroup group;
    Start(group, EndAtOnce, 2);
    EXPECT_EQ(group.WaitAll(INFINITE), 0u);
    EXPECT_EQ(group.Count(), 0u);
    // A handle value closed twice would report ERROR_INVALID_HANDLE here.
    EXPECT_EQ(group.WaitAll(INFINITE), 0u);
    EXPECT_EQ(platform::LiveHandleCount(), before);
    // The group can be used again.
    Start(group, EndAtOnce, 1);
    EXPECT_EQ(group.WaitAll(INFINITE), 0u);
    EXPECT_EQ(shared_.ended.load(), 3);
}

TEST_F(ThreadGroupTest, GroupNeverJoinedClosesItsHandles)
{
    const size_t before = platform::LiveHandleCount();
    {
        CThreadGroup group;
        Start(group, EndAtOnce, 3);
    }
    // No WaitAll ran, so the destructor alone has to bring the count back.
    EXPECT_EQ(platform::LiveHandleCount(), before);
}

TEST_F(ThreadGroupTest, CreateReportsTheThreadsError)
{
    CThreadGroup group;
    EXPECT_EQ(group.Create(nullptr, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(group.Count(), 0u);
}

TEST_F(ThreadGroupTest, EventWaitsAndSignals)
{
    CWin32Event manual(FALSE, TRUE);
    EXPECT_EQ(manual.Wait(0), WAIT_TIMEOUT);
    EXPECT_TRUE(manual.Set());
    EXPECT_EQ(manual.Wait(0), WAIT_OBJECT_0);
    // A manual-reset event stays set after a wait; the automatic one below is used up by its first
    // wait.
    EXPECT_EQ(manual.Wait(0), WAIT_OBJECT_0);
    CWin32Event automatic(TRUE, FALSE);
    EXPECT_EQ(automatic.Wait(0), WAIT_OBJECT_0);
    EXPECT_EQ(automatic.Wait(0), WAIT_TIMEOUT);
}

}  // namespace
