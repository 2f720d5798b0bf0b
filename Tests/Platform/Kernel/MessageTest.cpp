/*
 * Checks the message queue of a thread: messages posted before its loop starts are kept, a quit
 * comes after the posted messages, GetMessageW blocks until something arrives, and bad targets are
 * refused. Some tests post to a second thread by its id, others to the test's own thread, where
 * the order can be followed step by step.
 */
#include <atomic>
#include <vector>

#include "KernelTest.h"

namespace {

using kerneltest::Handle;
using kerneltest::kGlance;
using kerneltest::kPatience;
using kerneltest::NewEvent;
using kerneltest::StartThread;

class Messages : public kerneltest::KernelTest {};

TEST_F(Messages, QuitPostedBeforeTheLoopStartsIsKept)
{
    std::vector<UINT> seen;
    std::atomic<WPARAM> quitCode{0};
    DWORD id = 0;
    // Created suspended, so all three posts below are certain to arrive before the thread has run
    // any code.
    Handle loop = StartThread([&] {
        MSG message;
        BOOL result;
        // Ends on 0 for a quit and on -1 for an error; the exit code below tells the two apart.
        while ((result = GetMessageW(&message, nullptr, 0, 0)) > 0) {
            seen.push_back(message.message);
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        // GetMessageW also fills in the message for WM_QUIT, whose wParam carries the exit code 17
        // posted below.
        quitCode = message.wParam;
        return result == 0 ? 0u : 1u;
    }, CREATE_SUSPENDED, &id);
    ASSERT_NE(loop.get(), nullptr);
    ASSERT_TRUE(PostThreadMessageW(id, WM_USER + 1, 0, 0));
    ASSERT_TRUE(PostThreadMessageW(id, WM_TIMER, 0, 0));
    ASSERT_TRUE(PostThreadMessageW(id, WM_QUIT, 17, 0));
    ResumeThread(loop);
    ASSERT_EQ(WaitForSingleObject(loop, kPatience), WAIT_OBJECT_0);
    DWORD code = 9;
    GetExitCodeThread(loop, &code);
    EXPECT_EQ(code, 0u);
    // The quit ends the loop and so is not in the list. The vector needs no lock because the loop
    // thread has ended.
    EXPECT_EQ(seen, (std::vector<UINT>{WM_USER + 1, WM_TIMER}));
    EXPECT_EQ(quitCode.load(), 17u);
}

TEST_F(Messages, PostQuitMessageComesAfterThePostedMessages)
{
    ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_USER, 1, 2));
    // The quit is only noted here, so the message posted after it is still delivered before it.
    PostQuitMessage(3);
    ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_USER + 5, 0, 0));
    MSG message;
    // PM_NOREMOVE leaves the message queued, so GetMessageW finds the same one further down.
    ASSERT_TRUE(PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(message.message, WM_USER);
    // A filter skips what it does not ask for; the quit passes any filter.
    ASSERT_TRUE(PeekMessageW(&message, nullptr, WM_USER + 5, WM_USER + 5, PM_REMOVE));
    EXPECT_EQ(message.message, WM_USER + 5u);
    ASSERT_EQ(GetMessageW(&message, nullptr, 0, 0), TRUE);
    EXPECT_EQ(message.message, WM_USER);
    EXPECT_EQ(message.wParam, 1u);
    EXPECT_EQ(message.lParam, 2);
    // Both posted messages are gone, so the quit is due, although the filter asks only for
    // WM_TIMER.
    ASSERT_EQ(GetMessageW(&message, nullptr, WM_TIMER, WM_TIMER), FALSE);
    EXPECT_EQ(message.message, WM_QUIT);
    EXPECT_EQ(message.wParam, 3u);
    // The quit was delivered once and is then gone.
    EXPECT_FALSE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(Messages, GetMessageBlocksUntilAPost)
{
    Handle ready = NewEvent(true);
    std::atomic<UINT> got{0};
    DWORD id = 0;
    HANDLE readyHandle = ready;
    Handle loop = StartThread([&got, readyHandle] {
        MSG message;
        PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);  // makes the queue, as Windows code does
        SetEvent(readyHandle);
        if (GetMessageW(&message, nullptr, 0, 0) > 0) got = message.message;
        return 0u;
    }, 0, &id);
    // The id is used for posting only after the thread has reported that its queue exists.
    ASSERT_EQ(WaitForSingleObject(ready, kPatience), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(loop, kGlance), WAIT_TIMEOUT);
    ASSERT_TRUE(PostThreadMessageW(id, WM_USER + 9, 0, 0));
    ASSERT_EQ(WaitForSingleObject(loop, kPatience), WAIT_OBJECT_0);
    EXPECT_EQ(got.load(), WM_USER + 9u);
    // The thread has ended: its id names no queue any more.
    EXPECT_FALSE(PostThreadMessageW(id, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
}

TEST_F(Messages, WindowsAndBadArgumentsAreRefused)
{
    EXPECT_FALSE(PostThreadMessageW(0, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
    MSG message;
    const HWND window = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x1234));
    // -1 is not FALSE, so a loop that tests only for non-zero would go on after this error.
    EXPECT_EQ(GetMessageW(&message, window, 0, 0), -1);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_EQ(GetMessageW(nullptr, nullptr, 0, 0), -1);
    EXPECT_FALSE(PeekMessageW(&message, window, 0, 0, PM_REMOVE));
}

}  // namespace
