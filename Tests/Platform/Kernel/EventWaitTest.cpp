/*
 * Checks waits on events, threads and mutexes: when a signal is kept or used up, what waiting for
 * any or for all takes, and which errors bad waits give. Most tests change an object's state and
 * then look at it with a zero time-out, which returns at once but still consumes an auto-reset
 * signal or acquires a mutex. Blocking is shown by a short wait that must time out, and progress
 * by a long one that must not. Threads report through atomics or exit codes, read after a wait has
 * shown that they finished.
 */
#include <atomic>
#include <chrono>
#include <vector>

#include "KernelTest.h"

namespace {

using kerneltest::Handle;
using kerneltest::kGlance;
using kerneltest::kPatience;
using kerneltest::NewEvent;
using kerneltest::StartThread;

class EventWait : public kerneltest::KernelTest {};

TEST_F(EventWait, SignalSetBeforeTheWaitIsKept)
{
    struct Case {
        bool manualReset;
        DWORD secondWait;
    };
    // A manual-reset event is still set for the second wait. An auto-reset event was reset by the
    // first one, so the second times out.
    for (const Case c : {Case{true, WAIT_OBJECT_0}, Case{false, WAIT_TIMEOUT}}) {
        Handle event = NewEvent(c.manualReset);
        ASSERT_NE(event.get(), nullptr);
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
        ASSERT_TRUE(SetEvent(event));
        EXPECT_EQ(WaitForSingleObject(event, kPatience), WAIT_OBJECT_0) << c.manualReset;
        EXPECT_EQ(WaitForSingleObject(event, 0), c.secondWait) << c.manualReset;
        // Set and then reset with nobody waiting: for both kinds of event the signal must be gone.
        ASSERT_TRUE(SetEvent(event));
        ASSERT_TRUE(ResetEvent(event));
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    }
}

// Two threads block on one event; the test sees which of them got through.
class TwoWaiters {
public:
    // Returns only after the glance has passed with neither thread through, so a caller that sets
    // the event afterwards can expect both to be waiting. The event must be unsignalled at this
    // point.
    explicit TwoWaiters(HANDLE event) : event_(event)
    {
        for (int i = 0; i < 2; ++i) {
            done_[i] = NewEvent(true);
            HANDLE done = done_[i];
            std::atomic<DWORD>* result = &results_[i];
            threads_[i] = StartThread([this, done, result] {
                // The result is stored before `done` is set, so whoever has seen `done` can read
                // the final value.
                result->store(WaitForSingleObject(event_, kPatience));
                SetEvent(done);
                return 0u;
            });
        }
        // Neither got through on its own, and both have had time to block.
        const HANDLE done[2] = {done_[0], done_[1]};
        EXPECT_EQ(WaitForMultipleObjects(2, done, FALSE, kGlance), WAIT_TIMEOUT);
    }
    // The threads use `this` and the event, so both must last until the threads end. The members
    // are destroyed only after this body has waited.
    ~TwoWaiters()
    {
        const HANDLE threads[2] = {threads_[0], threads_[1]};
        EXPECT_EQ(WaitForMultipleObjects(2, threads, TRUE, kPatience), WAIT_OBJECT_0);
    }
    // How many got through, once at least one has (or the time is up).
    int FinishedAfterAny(DWORD milliseconds) const
    {
        const HANDLE done[2] = {done_[0], done_[1]};
        if (WaitForMultipleObjects(2, done, FALSE, milliseconds) == WAIT_TIMEOUT) return 0;
        int count = 0;
        // The `done` events are manual-reset, so looking at them here does not disturb later
        // calls.
        for (const auto& d : done_) count += WaitForSingleObject(d, 0) == WAIT_OBJECT_0;
        return count;
    }
    bool BothFinished(DWORD milliseconds) const
    {
        const HANDLE done[2] = {done_[0], done_[1]};
        return WaitForMultipleObjects(2, done, TRUE, milliseconds) == WAIT_OBJECT_0;
    }
    // WAIT_FAILED until that waiter has stored its own result.
    DWORD Result(int i) const { return results_[i].load(); }

private:
    // Not owned: the caller's handle must stay open for as long as this object lives.
    HANDLE event_;
    Handle done_[2];
    Handle threads_[2];
    std::atomic<DWORD> results_[2] = {WAIT_FAILED, WAIT_FAILED};
};

TEST_F(EventWait, AutoResetReleasesExactlyOneWaiterPerSignal)
{
    Handle event = NewEvent(false);
    // Declared after `event`, so it is destroyed first and its threads have ended before the event
    // is closed.
    TwoWaiters waiters(event);
    ASSERT_TRUE(SetEvent(event));
    ASSERT_EQ(waiters.FinishedAfterAny(kPatience), 1);
    // The signal went to that one waiter: the other stays blocked.
    EXPECT_FALSE(waiters.BothFinished(kGlance));
    // The released waiter used up the signal, so none is left for this poll.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    ASSERT_TRUE(SetEvent(event));
    ASSERT_TRUE(waiters.BothFinished(kPatience));
    EXPECT_EQ(waiters.Result(0), WAIT_OBJECT_0);
    EXPECT_EQ(waiters.Result(1), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
}

TEST_F(EventWait, ManualResetReleasesEveryWaiter)
{
    Handle event = NewEvent(true);
    {
        // The inner scope ends both threads before the event is looked at again.
        TwoWaiters waiters(event);
        ASSERT_TRUE(SetEvent(event));
        EXPECT_TRUE(waiters.BothFinished(kPatience));
    }
    // Still set after releasing two waiters: only ResetEvent clears a manual-reset event.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
}

TEST_F(EventWait, WaitAnyGivesTheLowestSignalledIndex)
{
    Handle events[3] = {NewEvent(true), NewEvent(true), NewEvent(false)};
    const HANDLE handles[3] = {events[0], events[1], events[2]};
    EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_TIMEOUT);
    // Index 2 is set before index 1, yet the wait must report 1: position in the array decides,
    // not the order of signalling.
    SetEvent(events[2]);
    SetEvent(events[1]);
    EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_OBJECT_0 + 1);
    ResetEvent(events[1]);
    // The wait that returned index 1 must have left the signal of index 2 alone, or this one would
    // time out.
    EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_OBJECT_0 + 2);
    // The auto-reset event was consumed by that wait.
    EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_TIMEOUT);
}

TEST_F(EventWait, WaitAllTakesNothingUntilItCanTakeEverything)
{
    Handle a = NewEvent(false);
    Handle b = NewEvent(false);
    const HANDLE both[2] = {a, b};
    SetEvent(a);
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 20), WAIT_TIMEOUT);
    // The failed wait for all left the signal of `a` for others.
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);

    // Set again, because the check above used up the signal. The waiter now blocks with `a` ready
    // and only `b` missing.
    SetEvent(a);
    std::atomic<DWORD> result{WAIT_FAILED};
    Handle waiter = StartThread([&] {
        result = WaitForMultipleObjects(2, both, TRUE, kPatience);
        return 0u;
    });
    EXPECT_EQ(WaitForSingleObject(waiter, kGlance), WAIT_TIMEOUT);
    SetEvent(b);
    ASSERT_EQ(WaitForSingleObject(waiter, kPatience), WAIT_OBJECT_0);
    EXPECT_EQ(result.load(), WAIT_OBJECT_0);
    // Both auto-reset signals were consumed together.
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT);
}

TEST_F(EventWait, WaitAllOverManyThreadsEndsWithTheLastOne)
{
    Handle release = NewEvent(true);
    std::vector<Handle> threads;
    std::vector<HANDLE> handles;
    // Uses the largest number of handles that one wait accepts.
    for (DWORD i = 0; i < MAXIMUM_WAIT_OBJECTS; ++i) {
        HANDLE r = release;
        // Each thread returns its own index, so the exit codes show that every handle belongs to
        // the right thread. 999 marks a failed wait and lies outside the range of indices.
        threads.push_back(StartThread([r, i] { return WaitForSingleObject(r, kPatience) == WAIT_OBJECT_0 ? i : 999u; }));
        ASSERT_NE(threads.back().get(), nullptr);
        handles.push_back(threads.back());
    }
    // All the threads are still held by `release`, so the wait for all of them must time out.
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, handles.data(), TRUE, 20), WAIT_TIMEOUT);
    SetEvent(release);
    ASSERT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, handles.data(), TRUE, kPatience), WAIT_OBJECT_0);
    for (DWORD i = 0; i < MAXIMUM_WAIT_OBJECTS; ++i) {
        DWORD code = 0;
        ASSERT_TRUE(GetExitCodeThread(handles[i], &code));
        EXPECT_EQ(code, i);
    }
}

TEST_F(EventWait, BadWaitsFailWithTheWin32Errors)
{
    // Signalled from the start, so a wait that wrongly accepted bad arguments would succeed rather
    // than time out.
    Handle a = NewEvent(true, true);
    Handle port(CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1));
    const HANDLE bogus = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x7ffffff0));
    // One more handle than a wait accepts. The whole array serves the "too many" case, and the
    // first MAXIMUM_WAIT_OBJECTS entries serve the valid wait further down.
    std::vector<HANDLE> many(MAXIMUM_WAIT_OBJECTS + 1, a.get());
    struct Case {
        const char* what;
        DWORD count;
        const HANDLE* handles;
        BOOL waitAll;
        DWORD error;
    };
    const HANDLE twice[2] = {a, a};
    const HANDLE withBogus[2] = {a, bogus};
    const HANDLE withPort[1] = {port};
    const Case cases[] = {
        {"no handles", 0, twice, FALSE, ERROR_INVALID_PARAMETER},
        {"too many", MAXIMUM_WAIT_OBJECTS + 1, many.data(), FALSE, ERROR_INVALID_PARAMETER},
        {"null array", 1, nullptr, FALSE, ERROR_INVALID_PARAMETER},
        {"one object twice, all", 2, twice, TRUE, ERROR_INVALID_PARAMETER},
        {"not a handle", 2, withBogus, FALSE, ERROR_INVALID_HANDLE},
        {"not waitable", 1, withPort, FALSE, ERROR_INVALID_HANDLE},
    };
    for (const Case& c : cases) {
        // Clears the error left by the case before, which could otherwise satisfy the check.
        SetLastError(0);
        EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles, c.waitAll, 0), WAIT_FAILED) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_OBJECT_0);  // twice is fine for any
    // Exactly the limit is still allowed, even though every entry is the same event.
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, many.data(), FALSE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(bogus, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(SetEvent(port));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // Names are refused with an error, so a caller cannot mistake a private event for one shared
    // by name.
    EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, u"Global\\named"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

TEST_F(EventWait, TimeOutIsNotShort)
{
    Handle event = NewEvent(false);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(event, 50), WAIT_TIMEOUT);
    // Measured with a steady clock, so a change of the system time cannot falsify the span.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

TEST_F(EventWait, ClosingAHandleDuringAWaitKeepsTheObject)
{
    // Raw handles, because the test closes this one by hand in the middle of the wait.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE second = platform::DuplicateObjectHandle(event);
    std::atomic<DWORD> result{WAIT_FAILED};
    Handle waiter = StartThread([&] {
        result = WaitForSingleObject(event, kPatience);
        return 0u;
    });
    // Gives the waiter time to enter its wait, since the handle must be closed during the wait and
    // not before it.
    EXPECT_EQ(WaitForSingleObject(waiter, kGlance), WAIT_TIMEOUT);
    CloseHandle(event);
    // Both handles name the same event, so setting it through the second must wake a wait begun
    // through the closed one.
    SetEvent(second);
    ASSERT_EQ(WaitForSingleObject(waiter, kPatience), WAIT_OBJECT_0);
    EXPECT_EQ(result.load(), WAIT_OBJECT_0);
    CloseHandle(second);
}

class MutexTest : public kerneltest::KernelTest {};

TEST_F(MutexTest, OwnerReentersOthersWaitForTheLastRelease)
{
    // TRUE makes this thread the owner from the start, with a count of 1.
    Handle mutex(CreateMutexW(nullptr, TRUE, nullptr));
    ASSERT_NE(mutex.get(), nullptr);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);  // owner: count 2
    std::atomic<DWORD> result{WAIT_FAILED};
    std::atomic<BOOL> foreignRelease{TRUE};
    std::atomic<DWORD> foreignError{0};
    Handle other = StartThread([&] {
        // This thread does not own the mutex, so the release must fail and leave the owner's count
        // unchanged.
        foreignRelease = ReleaseMutex(mutex);
        foreignError = GetLastError();
        result = WaitForSingleObject(mutex, kPatience);
        ReleaseMutex(mutex);
        return 0u;
    });
    EXPECT_EQ(WaitForSingleObject(other, kGlance), WAIT_TIMEOUT);
    EXPECT_FALSE(foreignRelease.load());
    EXPECT_EQ(foreignError.load(), ERROR_NOT_OWNER);
    // Brings the count from 2 to 1, which must not let the other thread in yet.
    ASSERT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(WaitForSingleObject(other, kGlance), WAIT_TIMEOUT);  // still held once
    ASSERT_TRUE(ReleaseMutex(mutex));
    ASSERT_EQ(WaitForSingleObject(other, kPatience), WAIT_OBJECT_0);
    EXPECT_EQ(result.load(), WAIT_OBJECT_0);
    // The other thread has taken and released the mutex, so nobody owns it and this thread has
    // nothing left to release.
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
}

TEST_F(MutexTest, AMutexLeftByAnEndedThreadIsAbandoned)
{
    Handle mutex(CreateMutexW(nullptr, FALSE, nullptr));
    Handle event = NewEvent(true);
    // Takes the mutex and ends without releasing it. The wait result becomes the exit code.
    Handle owner = StartThread([&] { return WaitForSingleObject(mutex, kPatience); });
    ASSERT_EQ(WaitForSingleObject(owner, kPatience), WAIT_OBJECT_0);
    const HANDLE handles[2] = {event, mutex};
    // The event at index 0 is unset, so the mutex at index 1 ends the wait. The abandoned code
    // still means that this thread now owns it.
    EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 0), WAIT_ABANDONED_0 + 1);
    // Now this thread owns it, and its state is no longer abandoned.
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    // Two releases for two acquisitions: the abandoned wait and the one after it.
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_TRUE(ReleaseMutex(mutex));
}

}  // namespace
