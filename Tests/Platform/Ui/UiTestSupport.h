// The window model's tests: a thread that owns the windows and runs their
// message loop (as a console's thread does), a log of the messages a dialog
// procedure receives, and a fixture with the driver on a clock the test moves.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Ui/Driver.h"
#include "Platform/Windows.h"
#include "TestRoot.h"
#include "UiTestIds.h"

namespace uitest {

// A thread with a message loop; work runs on it in order with its messages,
// through a window of its own, so that a modal loop on the thread runs it too.
class UiThread {
public:
    UiThread();
    ~UiThread();
    UiThread(const UiThread&) = delete;
    UiThread& operator=(const UiThread&) = delete;

    // Runs `work` on the thread and waits for it (not for modal work).
    void Run(std::function<void()> work);
    // Queues `work` (modal dialogs: the call returns at once).
    void Post(std::function<void()> work);
    DWORD Id() const { return id_; }
    // The handle of the thread, signalled when it has ended.
    HANDLE Handle() const { return thread_; }
    // Ends the loop and waits for the thread.
    void Stop();

private:
    static DWORD Loop(LPVOID self);

    HANDLE thread_ = nullptr;
    HANDLE ready_ = nullptr;
    DWORD id_ = 0;
    HWND runner_ = nullptr;
};

// What a dialog procedure of the tests was told, in order, one line a message.
class MessageLog {
public:
    void Add(std::string line);
    std::vector<std::string> Lines() const;
    // The lines from now on only.
    void Clear();
    bool Contains(const std::string& line) const;

private:
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
};

// A dialog procedure that logs what it gets (the log comes as WM_INITDIALOG's
// lParam, or a property page's lParam) and answers as `answers` says.
struct LoggingDialog {
    MessageLog* log = nullptr;
    std::string name;
    // Answers to notifications by code (DWLP_MSGRESULT), e.g. PSN_APPLY.
    std::function<LRESULT(HWND page, UINT code)> answer;
    // Work a command does (the modal dialog or message box it opens).
    std::function<void(HWND dialog, int id)> onCommand;
    // Sees (and may change) a notification's record before the answer.
    std::function<void(HWND dialog, NMHDR* header)> onNotify;
};
INT_PTR LoggingDialogProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// The notification's name for the log ("PSN_APPLY", "EN_CHANGE", ...).
std::string NotificationName(UINT code);
std::string CommandName(UINT code);

// The module of the test program: its resources come from UiTest.rc.
HINSTANCE TestModule();

class UiTest : public testsupport::PlatformTest {
protected:
    void SetUp() override;
    void TearDown() override;

    UiThread ui_;
    platform::ui::Driver driver_{std::chrono::seconds(20)};
};

}  // namespace uitest
