/*
 * Checks the life of a thread: its exit code and lasting signal, the suspended start, running on
 * after its handle is closed, refused arguments, and the ids and clocks a thread can ask for.
 * Results come back through exit codes or atomics, and a wait on the thread's handle, or on an
 * event it sets, comes before they are judged.
 */
#include <unistd.h>

#include <atomic>

#include "KernelTest.h"

namespace {

using kerneltest::Handle;
using kerneltest::kGlance;
using kerneltest::kPatience;
using kerneltest::NewEvent;
using kerneltest::StartThread;

class Threads : public kerneltest::KernelTest {};

// Sets its flag when destroyed: shows that ExitThread unwinds the stack.
struct Unwound {
    std::atomic<bool>* flag;
    ~Unwound() { *flag = true; }
};

TEST_F(Threads, HandleIsSignalledAtTheEndWithTheExitCode)
{
    std::atomic<bool> unwound{false};
    struct Case {
        const char* what;
        std::function<DWORD()> body;
        DWORD code;
    };
    const Case cases[] = {
        {"returns", [] { return 42u; }, 42},
        {"ExitThread", [&]() -> DWORD {
             // ExitThread does not return to this function, so the flag is set only if the stack
             // is unwound and the guard's destructor runs.
             Unwound guard{&unwound};
             ExitThread(7);
         }, 7},
    };
    for (const Case& c : cases) {
        Handle thread = StartThread(c.body);
        ASSERT_NE(thread.get(), nullptr) << c.what;
        ASSERT_EQ(WaitForSingleObject(thread, kPatience), WAIT_OBJECT_0) << c.what;
        DWORD code = 0;
        ASSERT_TRUE(GetExitCodeThread(thread, &code));
        EXPECT_EQ(code, c.code) << c.what;
        // A manual signal: every later wait sees the end too.
        EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0) << c.what;
    }
    // Checked after the loop, when the thread that called ExitThread has ended.
    EXPECT_TRUE(unwound.load());
}

TEST_F(Threads, SuspendedThreadRunsOnlyAfterResumeAndKnowsItsId)
{
    std::atomic<DWORD> seenId{0};
    DWORD id = 0;
    Handle thread = StartThread([&] {
        seenId = GetCurrentThreadId();
        return 5u;
    }, CREATE_SUSPENDED, &id);
    ASSERT_NE(thread.get(), nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, GetCurrentThreadId());
    // A suspended thread must not run by itself, so its exit code is still STILL_ACTIVE and
    // `seenId` still 0.
    EXPECT_EQ(WaitForSingleObject(thread, kGlance), WAIT_TIMEOUT);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(seenId.load(), 0u);
    // ResumeThread returns the suspend count from before the call: 1 for a thread created
    // suspended, and 0 once it is no longer suspended.
    EXPECT_EQ(ResumeThread(thread), 1u);
    ASSERT_EQ(WaitForSingleObject(thread, kPatience), WAIT_OBJECT_0);
    EXPECT_EQ(seenId.load(), id);
    EXPECT_EQ(ResumeThread(thread), 0u);
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 5u);
}

TEST_F(Threads, ObjectOutlivesItsClosedHandleUntilTheThreadEnds)
{
    Handle go = NewEvent(true);
    Handle done = NewEvent(true);
    // Raw copies for the thread; `go` and `done` keep ownership and stay open until `done` has
    // been seen.
    HANDLE goHandle = go, doneHandle = done;
    Handle thread = StartThread([goHandle, doneHandle] {
        WaitForSingleObject(goHandle, kPatience);
        SetEvent(doneHandle);
        return 0u;
    });
    ASSERT_NE(thread.get(), nullptr);
    thread.reset();  // the thread still runs
    // Set only after the thread's handle is closed, so `done` can be signalled only by a thread
    // that outlived its handle.
    SetEvent(go);
    EXPECT_EQ(WaitForSingleObject(done, kPatience), WAIT_OBJECT_0);
}

TEST_F(Threads, BadArgumentsAndHandles)
{
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    Handle event = NewEvent(true);
    // An event is a valid handle of the wrong type. The failure value is -1, since 0 is a valid
    // suspend count.
    EXPECT_EQ(ResumeThread(event), static_cast<DWORD>(-1));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    DWORD code = 0;
    EXPECT_FALSE(GetExitCodeThread(event, &code));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(Threads, SmallStackSizeIsRaisedToTheMinimum)
{
    // Asks for a stack of one byte; the thread must still start and run to its end.
    Handle thread(CreateThread(nullptr, 1, [](LPVOID) -> DWORD { return 3; }, nullptr, 0, nullptr));
    ASSERT_NE(thread.get(), nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, kPatience), WAIT_OBJECT_0);
}

TEST_F(Threads, IdsAndClocks)
{
    EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(::getpid()));
    EXPECT_EQ(GetCurrentThreadId(), GetCurrentThreadId());
    LARGE_INTEGER frequency, first, second;
    ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
    EXPECT_EQ(frequency.QuadPart, 10000000);
    ASSERT_TRUE(QueryPerformanceCounter(&first));
    const ULONGLONG tick = GetTickCount64();
    Sleep(20);
    ASSERT_TRUE(QueryPerformanceCounter(&second));
    // At 10000000 counts a second one millisecond is 10000 counts, so sleeping 20 ms must add at
    // least 200000.
    EXPECT_GE(second.QuadPart - first.QuadPart, 20 * 10000);
    EXPECT_GE(GetTickCount64() - tick, 19u);  // the tick clock is coarser
    const DWORD narrow = GetTickCount();
    // Both values are cut to 32 bits and subtracted unsigned, so the difference stays right even
    // if the narrow clock wraps between the calls.
    EXPECT_LE(static_cast<DWORD>(GetTickCount64()) - narrow, 1000u);  // the same clock
    EXPECT_EQ(SleepEx(0, TRUE), 0u);
    EXPECT_TRUE(SwitchToThread());
}

}  // namespace
