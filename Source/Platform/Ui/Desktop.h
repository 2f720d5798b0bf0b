// The window model as a whole, for the driver (Platform/Ui/Driver.h) and for
// front ends that draw it: the model as JSON with a revision that rises with
// every change, the wait until every thread with windows has settled, the
// message clock of window timers, and whether message boxes are windows of the
// model (an interactive desktop) or lines on standard error.
//
// The JSON model (Snapshot): {"revision": N, "clock": ms, "windows": [...]},
// each window an object with "hwnd", "class", "kind", "id", "text", "style",
// "exStyle", "enabled", "visible", "focused", "rect" {x, y, w, h} in pixels
// relative to its parent (the desktop for top-level windows), "units" (the
// same in dialog units for what a template made), "owner", "thread",
// "template" {module, name} for dialogs made from a template, the control's
// own fields (see each control in docs/platform.md) and "children". The text
// of a password edit is never written: "passwordSet" says whether it holds one.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "Platform/Ui/Windowing.h"

namespace platform::ui {

uint64_t Revision();
// Waits until the revision is not `seen`, at most `timeout`; the revision then.
uint64_t WaitForChange(uint64_t seen, std::chrono::milliseconds timeout);
// Raises the revision without a change, waking every WaitForChange (a reader
// that is stopping wakes its waiters so).
void Touch();

std::string Snapshot();
// One window and its children, as in the snapshot; "null" for no window.
std::string DescribeWindow(HWND window);

// Message boxes become windows of the model while the desktop is interactive
// (the console host makes it so).
void SetInteractive(bool interactive);
bool IsInteractive();

// Settled: every thread that owns a window waits in a message loop with
// nothing to do (no posted or sent message, no due timer), and no activity
// scope is open. False when that did not happen within `timeout`.
bool WaitUntilSettled(std::chrono::milliseconds timeout);
// Counts as unsettled work while it lives: a host holds one while it starts a
// thread that will own windows, until the thread has made its first one.
class ActivityScope {
public:
    ActivityScope();
    ~ActivityScope();
    ActivityScope(const ActivityScope&) = delete;
    ActivityScope& operator=(const ActivityScope&) = delete;
    // Ends the scope before the object goes (once).
    void End();

private:
    bool open_ = true;
};

// The message clock: the monotonic clock, until a test takes it over; then it
// moves only by AdvanceClock, and timers that came due fire as their threads
// read their queues.
void UseManualClock();
void UseRealClock();
void AdvanceClock(uint64_t milliseconds);
uint64_t ClockNow();

}  // namespace platform::ui
