/*
 * Checks how completion ports hand out packets, how waits on them end, which handles can be tied
 * to them and how a concurrency limit holds consumers back. The tests play both sides: they post
 * packets themselves, and threads or the test body take them off. Threads get raw HANDLE copies
 * while Handle objects keep ownership, so an owner is reset only once its users have ended, or
 * where the closing itself is under test. Both fixtures close their handles before the base
 * TearDown, which compares the live handle count with the one at the start.
 */
#include <algorithm>
#include <atomic>
#include <vector>

#include "KernelTest.h"

namespace {

using kerneltest::Handle;
using kerneltest::kGlance;
using kerneltest::kPatience;
using kerneltest::NewEvent;
using kerneltest::StartThread;

class CompletionPorts : public kerneltest::KernelTest {
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        port_ = Handle(CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 8));
        ASSERT_NE(port_.get(), nullptr);
    }
    void TearDown() override
    {
        // Closed here because the member's destructor runs only after TearDown, too late for the
        // base class's handle count, which would then report this port as left open.
        port_.reset();
        KernelTest::TearDown();
    }

    Handle port_;
};

// The data packets use keys 0 to 1999, so the largest key value cannot be taken for one of them.
constexpr ULONG_PTR kStopKey = ~ULONG_PTR(0);

TEST_F(CompletionPorts, PacketsLeaveInOrderAcrossSeveralConsumers)
{
    ASSERT_NE(port_.get(), nullptr);
    constexpr int kConsumers = 4;
    constexpr ULONG_PTR kPackets = 2000;
    std::vector<ULONG_PTR> taken[kConsumers];
    std::vector<Handle> consumers;
    for (int c = 0; c < kConsumers; ++c) {
        HANDLE port = port_;
        std::vector<ULONG_PTR>* mine = &taken[c];
        // Each consumer writes only to its own vector, so no lock is needed. The exit code tells
        // the outcome: 0 for a stop packet, 1 for a failed or timed-out wait, 2 for a packet whose
        // byte count does not fit its key.
        consumers.push_back(StartThread([port, mine] {
            for (;;) {
                DWORD bytes = 0;
                ULONG_PTR key = 0;
                LPOVERLAPPED overlapped = nullptr;
                if (!GetQueuedCompletionStatus(port, &bytes, &key, &overlapped, kPatience)) return 1u;
                if (key == kStopKey) return 0u;
                // The poster sends three times the key as the byte count, so key 5 must arrive
                // with 15. A mismatch means that fields of different packets were mixed.
                if (bytes != key * 3) return 2u;
                mine->push_back(key);
            }
        }));
    }
    for (ULONG_PTR i = 0; i < kPackets; ++i) ASSERT_TRUE(PostQueuedCompletionStatus(port_, DWORD(i * 3), i, nullptr));
    // A consumer ends after one stop packet, so one is posted for each. They follow all the data,
    // so in a first-in, first-out queue no consumer can stop while data is still queued.
    for (int c = 0; c < kConsumers; ++c) ASSERT_TRUE(PostQueuedCompletionStatus(port_, 0, kStopKey, nullptr));
    std::vector<HANDLE> handles(consumers.begin(), consumers.end());
    // The vectors in `taken` may be read only after this wait, since the consumers append to them
    // until they end.
    ASSERT_EQ(WaitForMultipleObjects(kConsumers, handles.data(), TRUE, kPatience), WAIT_OBJECT_0);

    std::vector<ULONG_PTR> all;
    for (int c = 0; c < kConsumers; ++c) {
        // 99 is none of the codes a consumer returns, so a failed GetExitCodeThread cannot pass
        // for success.
        DWORD code = 99;
        GetExitCodeThread(handles[c], &code);
        EXPECT_EQ(code, 0u) << "consumer " << c;
        // First in, first out: each consumer sees the packets in posting order.
        EXPECT_TRUE(std::is_sorted(taken[c].begin(), taken[c].end())) << "consumer " << c;
        all.insert(all.end(), taken[c].begin(), taken[c].end());
    }
    // Merged and sorted, the keys must be exactly 0 to 1999. A lost packet makes the size too
    // small, and a packet delivered twice makes it too large.
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), kPackets);
    for (ULONG_PTR i = 0; i < kPackets; ++i) ASSERT_EQ(all[i], i);
}

TEST_F(CompletionPorts, TimeOutGivesFalseWaitTimeoutAndNoOverlapped)
{
    // 0 only polls the empty port, while 30 really blocks; both must end the same way.
    for (const DWORD timeout : {0u, 30u}) {
        DWORD bytes = 1;
        ULONG_PTR key = 1;
        OVERLAPPED stale{};
        // Starts out non-null, so the null seen below must have been written by the call. That
        // null is how a caller tells a time-out from a dequeued packet of a failed operation.
        LPOVERLAPPED overlapped = &stale;
        SetLastError(0);
        EXPECT_FALSE(GetQueuedCompletionStatus(port_, &bytes, &key, &overlapped, timeout));
        EXPECT_EQ(GetLastError(), WAIT_TIMEOUT);
        EXPECT_EQ(overlapped, nullptr);
    }
    OVERLAPPED posted{};
    ASSERT_TRUE(PostQueuedCompletionStatus(port_, 4, 1, &posted));
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    LPOVERLAPPED overlapped = nullptr;
    // The packet is already queued, so even an INFINITE wait returns at once.
    ASSERT_TRUE(GetQueuedCompletionStatus(port_, &bytes, &key, &overlapped, INFINITE));
    EXPECT_EQ(bytes, 4u);
    EXPECT_EQ(key, 1u);
    EXPECT_EQ(overlapped, &posted);
}

TEST_F(CompletionPorts, ClosingThePortReleasesItsWaiters)
{
    // A copy of the raw value, because `port_.reset()` below nulls the member. The waiter and the
    // late post both need the old value.
    HANDLE port = port_;
    // The three results start with values opposite to the expected ones, so a thread that stored
    // nothing would fail the checks.
    std::atomic<BOOL> result{TRUE};
    std::atomic<DWORD> error{0};
    std::atomic<LPOVERLAPPED> seen{reinterpret_cast<LPOVERLAPPED>(1)};
    Handle waiter = StartThread([&, port] {
        DWORD bytes;
        ULONG_PTR key;
        LPOVERLAPPED overlapped = reinterpret_cast<LPOVERLAPPED>(1);
        result = GetQueuedCompletionStatus(port, &bytes, &key, &overlapped, INFINITE);
        error = GetLastError();
        seen = overlapped;
        return 0u;
    });
    // Shows that the waiter does not return by itself, and gives it time to block before the port
    // is closed.
    EXPECT_EQ(WaitForSingleObject(waiter, kGlance), WAIT_TIMEOUT);
    port_.reset();
    ASSERT_EQ(WaitForSingleObject(waiter, kPatience), WAIT_OBJECT_0);
    EXPECT_FALSE(result.load());
    EXPECT_EQ(error.load(), ERROR_ABANDONED_WAIT_0);
    EXPECT_EQ(seen.load(), nullptr);
    // The value was closed above, so posting to it must fail as it would for a handle that was
    // never open.
    EXPECT_FALSE(PostQueuedCompletionStatus(port, 0, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(CompletionPorts, AnAssociatedHandleFindsItsPortAndKey)
{
    Handle file = NewEvent(true);  // any object stands for a file here
    // Given an existing port, the call returns that port's own handle, not a new one. It must not
    // be wrapped in a Handle, which would close `port_` a second time.
    EXPECT_EQ(CreateIoCompletionPort(file, port_, 42, 0), port_.get());
    std::shared_ptr<platform::CompletionPort> port;
    ULONG_PTR key = 0;
    ASSERT_TRUE(platform::CompletionPortFor(file, &port, &key));
    EXPECT_EQ(key, 42u);
    // Compares the objects, not the handles: the event must lead to the very port that `port_`
    // names.
    EXPECT_EQ(port, platform::LookupHandleAs<platform::CompletionPort>(port_));

    // A second handle to the object shares the association.
    Handle duplicate(platform::DuplicateObjectHandle(file));
    EXPECT_TRUE(platform::CompletionPortFor(duplicate, nullptr, nullptr));
    // An object can be tied to a port only once. Key 43 through the duplicate is refused because
    // key 42 was already set through `file`.
    EXPECT_EQ(CreateIoCompletionPort(duplicate, port_, 43, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    // A completion of a failed operation: FALSE, with its overlapped and error.
    OVERLAPPED operation{};
    platform::CompletionPort::Packet packet;
    packet.bytes = 0;
    packet.key = key;
    packet.overlapped = &operation;
    packet.error = ERROR_OPERATION_ABORTED;
    // Posts to the port object directly, because PostQueuedCompletionStatus has no parameter for
    // an error.
    ASSERT_TRUE(port->Post(packet));
    DWORD bytes = 9;
    ULONG_PTR gotKey = 0;
    LPOVERLAPPED overlapped = nullptr;
    // FALSE here still means that a packet was taken: the non-null overlapped sets it apart from a
    // time-out, and the last error is the packet's own.
    EXPECT_FALSE(GetQueuedCompletionStatus(port_, &bytes, &gotKey, &overlapped, kPatience));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    EXPECT_EQ(overlapped, &operation);
    EXPECT_EQ(gotKey, 42u);
    EXPECT_EQ(bytes, 0u);

    file.reset();
    duplicate.reset();
    // Made after both handles to the first event are closed, so an association that outlived its
    // object could show up here.
    Handle other = NewEvent(true);
    EXPECT_FALSE(platform::CompletionPortFor(other, nullptr, nullptr));
}

TEST_F(CompletionPorts, AssociatingWithANewPortAndBadHandles)
{
    Handle file = NewEvent(true);
    // With no existing port, one call makes the port and ties the file to it. This handle is new,
    // so here it does need an owner.
    Handle own(CreateIoCompletionPort(file, nullptr, 7, 0));
    ASSERT_NE(own.get(), nullptr);
    ULONG_PTR key = 0;
    std::shared_ptr<platform::CompletionPort> port;
    ASSERT_TRUE(platform::CompletionPortFor(file, &port, &key));
    EXPECT_EQ(key, 7u);
    EXPECT_EQ(port, platform::LookupHandleAs<platform::CompletionPort>(own));

    const HANDLE bogus = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x7ffffff0));
    EXPECT_EQ(CreateIoCompletionPort(bogus, nullptr, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    Handle other = NewEvent(true);
    EXPECT_EQ(CreateIoCompletionPort(other, file, 0, 0), nullptr);  // not a port
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // INVALID_HANDLE_VALUE asks for a port with no file, so naming an existing port as well leaves
    // nothing to associate.
    EXPECT_EQ(CreateIoCompletionPort(INVALID_HANDLE_VALUE, own, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    DWORD bytes;
    LPOVERLAPPED overlapped;
    EXPECT_FALSE(GetQueuedCompletionStatus(file, &bytes, &key, &overlapped, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Concurrency 1: a consumer that runs (here: spins) holds the port's one
// slot; one that blocks in a wait, or ends, gives it to the next.
class PortConcurrency : public kerneltest::KernelTest {
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        port_ = Handle(CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1));
        // Manual reset, so that several calls of WaitTook can look at the same event without using
        // up its signal.
        for (auto& took : took_) took = NewEvent(true);
    }
    void TearDown() override
    {
        // Set before the wait, so that a spinning consumer ends even if the test stopped before
        // releasing it.
        release_ = true;
        const HANDLE threads[2] = {consumers_[0], consumers_[1]};
        // The consumers use the port, the events and `release_`, so nothing may be closed before
        // both have ended. This relies on the test having called StartConsumers.
        EXPECT_EQ(WaitForMultipleObjects(2, threads, TRUE, kPatience), WAIT_OBJECT_0);
        for (auto& c : consumers_) c.reset();
        for (auto& t : took_) t.reset();
        both_.reset();
        port_.reset();
        KernelTest::TearDown();
    }
    // Each consumer takes one packet, says so, then does `work`.
    void StartConsumers(std::function<void()> work)
    {
        for (int i = 0; i < 2; ++i) {
            HANDLE port = port_, took = took_[i];
            consumers_[i] = StartThread([port, took, work] {
                DWORD bytes;
                ULONG_PTR key;
                LPOVERLAPPED overlapped;
                if (!GetQueuedCompletionStatus(port, &bytes, &key, &overlapped, kPatience)) return 1u;
                SetEvent(took);
                work();
                return 0u;
            });
        }
        // Two packets for two consumers that take one each, so both events become set only when
        // both consumers have been let through.
        for (int i = 0; i < 2; ++i) ASSERT_TRUE(PostQueuedCompletionStatus(port_, 0, 0, nullptr));
    }
    DWORD WaitTook(BOOL all, DWORD milliseconds)
    {
        const HANDLE took[2] = {took_[0], took_[1]};
        return WaitForMultipleObjects(2, took, all, milliseconds);
    }

    // Members, not locals of the test: the consumers use them until TearDown
    // has seen them end.
    std::atomic<bool> release_{false};
    Handle both_;
    Handle port_;
    Handle took_[2];
    Handle consumers_[2];
};

TEST_F(PortConcurrency, ARunningConsumerHoldsBackTheNextUntilItEnds)
{
    // SwitchToThread gives up the processor but is not a wait on an object, so the spinning
    // consumer still counts as running and keeps the port's slot.
    StartConsumers([this] {
        while (!release_.load()) SwitchToThread();
    });
    // Either consumer may come first, so any result but a time-out will do.
    ASSERT_NE(WaitTook(FALSE, kPatience), WAIT_TIMEOUT);
    EXPECT_EQ(WaitTook(TRUE, kGlance), WAIT_TIMEOUT);  // the second packet waits
    // The first consumer now leaves its loop and ends, which frees the slot. The second takes its
    // packet and finds the flag already set.
    release_ = true;
    EXPECT_EQ(WaitTook(TRUE, kPatience), WAIT_OBJECT_0);
}

TEST_F(PortConcurrency, AConsumerBlockedInAWaitLetsTheNextRun)
{
    both_ = NewEvent(true);
    HANDLE bothHandle = both_;
    HANDLE took[2] = {took_[0], took_[1]};
    // The first consumer sets its own event and then blocks here for both. Blocking frees the
    // slot, the second consumer takes its packet and sets the other event, and both waits end. If
    // the slot stayed taken, the first wait would time out.
    StartConsumers([bothHandle, took] {
        // Both consumers can only get here when the blocked one gave way.
        if (WaitForMultipleObjects(2, took, TRUE, kPatience) == WAIT_OBJECT_0) SetEvent(bothHandle);
    });
    EXPECT_EQ(WaitForSingleObject(both_, kPatience), WAIT_OBJECT_0);
}

}  // namespace
