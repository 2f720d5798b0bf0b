/*
 * Checks that a critical section admits its owner repeatedly and keeps other threads out, that
 * counters stay exact when eight threads update them, and that the Interlocked functions return
 * what Windows code expects. The fixture's section lives from SetUp to TearDown, and threads that
 * use it are waited for before a test goes on to read their results.
 */
#include <atomic>
#include <vector>

#include "KernelTest.h"

namespace {

using kerneltest::Handle;
using kerneltest::kPatience;
using kerneltest::StartThread;

class CriticalSections : public kerneltest::KernelTest {
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        InitializeCriticalSection(&section_);
    }
    void TearDown() override
    {
        DeleteCriticalSection(&section_);
        KernelTest::TearDown();
    }
    // Needs a second thread because the section lets its owner in again, so a try on the test's
    // own thread could not show that it is held. A successful try is undone at once, leaving the
    // section as it was.
    BOOL TryFromAnotherThread()
    {
        std::atomic<BOOL> entered{FALSE};
        Handle thread = StartThread([&] {
            entered = TryEnterCriticalSection(&section_);
            if (entered) LeaveCriticalSection(&section_);
            return 0u;
        });
        // `entered` is a local that the thread writes through a reference, so the thread must have
        // ended before it is read and goes out of scope.
        EXPECT_EQ(WaitForSingleObject(thread, kPatience), WAIT_OBJECT_0);
        return entered.load();
    }

    CRITICAL_SECTION section_;
};

TEST_F(CriticalSections, OwnerReentersAndOthersWaitForTheLastLeave)
{
    EnterCriticalSection(&section_);
    EXPECT_TRUE(TryEnterCriticalSection(&section_));
    EXPECT_FALSE(TryFromAnotherThread());
    // Two enters need two leaves: after this one the count is still 1, and the other thread must
    // fail again.
    LeaveCriticalSection(&section_);
    EXPECT_FALSE(TryFromAnotherThread());
    LeaveCriticalSection(&section_);
    EXPECT_TRUE(TryFromAnotherThread());
}

TEST_F(CriticalSections, CountersStayExactUnderContention)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 20000;
    int64_t plain = 0;  // guarded by the critical section
    volatile LONG counter = 0;
    volatile LONGLONG total = 0;
    std::vector<Handle> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.push_back(StartThread([&] {
            for (int i = 0; i < kRounds; ++i) {
                EnterCriticalSection(&section_);
                ++plain;
                LeaveCriticalSection(&section_);
                // Kept outside the section on purpose of the check: only the atomic operation
                // itself protects this counter and the total.
                InterlockedIncrement(&counter);
                InterlockedExchangeAdd64(&total, 3);
            }
            return 0u;
        }));
    }
    std::vector<HANDLE> handles(threads.begin(), threads.end());
    ASSERT_EQ(WaitForMultipleObjects(kThreads, handles.data(), TRUE, kPatience), WAIT_OBJECT_0);
    // 8 threads times 20000 rounds give 160000 here and in `counter`, and 480000 in `total`. A
    // single lost update would make one of them smaller.
    EXPECT_EQ(plain, kThreads * kRounds);
    EXPECT_EQ(counter, kThreads * kRounds);
    EXPECT_EQ(total, 3LL * kThreads * kRounds);
}

TEST(Interlocked, ResultsAreThoseOfWindows)
{
    volatile LONG value = 5;
    // Increment and decrement return the new value, while the exchange functions below return the
    // old one.
    EXPECT_EQ(InterlockedIncrement(&value), 6);
    EXPECT_EQ(InterlockedDecrement(&value), 5);
    EXPECT_EQ(InterlockedExchange(&value, 9), 5);
    EXPECT_EQ(InterlockedExchangeAdd(&value, 0), 9);  // the idiom for an atomic read
    EXPECT_EQ(InterlockedExchangeAdd(&value, -4), 9);
    EXPECT_EQ(InterlockedCompareExchange(&value, 1, 7), 5);  // no match: unchanged
    EXPECT_EQ(value, 5);
    EXPECT_EQ(InterlockedCompareExchange(&value, 1, 5), 5);
    EXPECT_EQ(value, 1);
    volatile ULONG pending = 0;
    // Unsigned, so going below 0 wraps round to the largest 32-bit value.
    EXPECT_EQ(InterlockedDecrement(&pending), 0xFFFFFFFFu);
    // Beyond 32 bits, so an operation that handled only the low half would be noticed.
    volatile LONGLONG big = 1LL << 40;
    EXPECT_EQ(InterlockedIncrement64(&big), (1LL << 40) + 1);
    EXPECT_EQ(InterlockedCompareExchange64(&big, 0, (1LL << 40) + 1), (1LL << 40) + 1);
    EXPECT_EQ(big, 0);
    int target = 0;
    void* volatile slot = nullptr;
    EXPECT_EQ(InterlockedCompareExchangePointer(&slot, &target, nullptr), nullptr);
    EXPECT_EQ(InterlockedExchangePointer(&slot, nullptr), &target);
}

}  // namespace
