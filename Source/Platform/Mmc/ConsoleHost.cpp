/*
 * Runs a management console on a thread of its own and lets another thread drive it. Start creates
 * the shared core and the thread, then blocks until the core reports whether it started. After
 * that, actions go through Perform, which posts a closure to the frame window and waits for the
 * driver to settle, while the query methods call the core directly on the caller's thread.
 * Destroying the host closes the frame and joins the thread.
 */
#include "Platform/Mmc/ConsoleHost.h"

#include "Platform/Base/Strings.h"
#include "Platform/Kernel/Kernel.h"
#include "Platform/Mmc/Detail/ConsoleCore.h"
#include "Platform/Ui/Desktop.h"
#include "Platform/Ui/Detail/Input.h"

namespace platform::mmc {
namespace {

// Lives on the stack of ConsoleHost::Start, so the thread may use it only until it signals
// `ready`.
struct Startup {
    std::shared_ptr<ConsoleCore> core;
    HANDLE ready = nullptr;
    HRESULT result = E_FAIL;
};

// The console thread: the console starts, runs its message loop until it is
// closed, and ends with the snap-ins' end.
DWORD ConsoleThread(LPVOID parameter)
{
    auto* startup = static_cast<Startup*>(parameter);
    // This own reference keeps the core alive through Stop, after `startup` is gone.
    const std::shared_ptr<ConsoleCore> core = startup->core;
    const HRESULT apartment = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    MSG message;
    // Peeking makes Windows create this thread's message queue before the core starts and before
    // others are told it is ready.
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
    startup->result = core->Start();
    const bool started = SUCCEEDED(startup->result);
    SetEvent(startup->ready);  // `startup` is gone after this
    if (started) {
        // GetMessageW gives 0 for WM_QUIT and -1 for an error; both end the loop.
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    core->Stop();
    // Only a successful CoInitializeEx, S_FALSE included, may be balanced by CoUninitialize.
    if (SUCCEEDED(apartment)) CoUninitialize();
    return 0;
}

std::string Hex(HRESULT hr)
{
    char text[16];
    // The cast prints the raw bits: E_FAIL becomes "0x80004005", ten characters plus the
    // terminator.
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

}  // namespace

std::unique_ptr<ConsoleHost> ConsoleHost::Start(const ConsoleOptions& options, std::string* error)
{
    // Message boxes are windows a person answers, now that a console runs.
    ui::SetInteractive(true);
    std::unique_ptr<ConsoleHost> host(new ConsoleHost());
    host->core_ = std::make_shared<ConsoleCore>(options);
    Startup startup;
    startup.core = host->core_;
    const ScopedKernelHandle ready(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    startup.ready = ready.get();
    ui::ActivityScope starting;
    DWORD id = 0;
    host->thread_.reset(CreateThread(nullptr, 0, &ConsoleThread, &startup, 0, &id));
    if (!ready || !host->thread_) {
        if (error) *error = "cannot start the console's thread";
        return nullptr;
    }
    WaitForSingleObject(ready.get(), INFINITE);
    starting.End();
    if (FAILED(startup.result)) {
        // The thread still runs Stop after a failed start, so wait for it to finish before giving
        // up.
        WaitForSingleObject(host->thread_.get(), INFINITE);
        // With no thread handle, the destructor returns early and posts nothing to a frame.
        host->thread_.reset();
        if (error) *error = "the console could not start: " + Hex(startup.result);
        return nullptr;
    }
    host->driver_.Settle();
    return host;
}

ConsoleHost::~ConsoleHost()
{
    if (!thread_) return;
    PostMessageW(core_->Frame(), WM_CLOSE, 0, 0);
    WaitForSingleObject(thread_.get(), INFINITE);
}

// Success means the work succeeded or has not finished yet; `what` only words the error messages.
ui::DriverResult ConsoleHost::Perform(const char* what, std::function<HRESULT(ConsoleCore&)> work)
{
    // The closure can outlive this call when a modal dialog holds it up, so the result and core
    // are shared rather than referenced from this stack. E_PENDING marks work that has not
    // returned, so work should not return that code itself.
    auto result = std::make_shared<HRESULT>(E_PENDING);
    const std::shared_ptr<ConsoleCore> core = core_;
    if (!ui::PostInput(core->Frame(), [core, result, work] { *result = work(*core); }))
        return ui::DriverResult::Fail(std::string("cannot ") + what + ": the console has ended");
    if (!driver_.Settle())
        return ui::DriverResult::Fail(std::string("the window model did not settle after ") + what);
    if (*result == E_PENDING) return ui::DriverResult{};  // still running (a modal dialog is up)
    if (FAILED(*result)) return ui::DriverResult::Fail(std::string(what) + " failed with " + Hex(*result));
    return ui::DriverResult{};
}

std::vector<SnapinInfo> ConsoleHost::Snapins() const { return core_->Snapins(); }
HWND ConsoleHost::MainWindow() const { return core_->Frame(); }
std::u16string ConsoleHost::Status() const { return core_->Status(); }
ScopeNodeInfo ConsoleHost::Tree() const { return core_->Tree(); }
HSCOPEITEM ConsoleHost::Find(const std::vector<std::u16string>& path) const { return core_->Find(path); }
HSCOPEITEM ConsoleHost::Selected() const { return core_->Selected(); }
ResultViewInfo ConsoleHost::View() const { return core_->View(); }

ui::DriverResult ConsoleHost::Expand(HSCOPEITEM node)
{
    return Perform("expand", [node](ConsoleCore& core) { return core.Expand(node); });
}

ui::DriverResult ConsoleHost::Select(HSCOPEITEM node)
{
    return Perform("select", [node](ConsoleCore& core) { return core.Select(node); });
}

// Each ancestor is expanded before the next name is looked up beneath it. For a path A, B, C, the
// loop finds and expands A, then B, and finds C; the last node is expanded and selected after the
// loop. An empty path leaves `node` at 0 and fails.
ui::DriverResult ConsoleHost::Open(const std::vector<std::u16string>& path)
{
    std::vector<std::u16string> prefix;
    HSCOPEITEM node = 0;
    for (const std::u16string& name : path) {
        prefix.push_back(name);
        node = Find(prefix);
        if (!node) return ui::DriverResult::Fail("the console has no node \"" + Narrow(name) + "\" there");
        if (prefix.size() < path.size()) {
            if (ui::DriverResult done = Expand(node); !done) return done;
        }
    }
    if (!node) return ui::DriverResult::Fail("no node to open");
    if (ui::DriverResult done = Expand(node); !done) return done;
    return Select(node);
}

ui::DriverResult ConsoleHost::WithSnapin(const CLSID& snapin, SnapinWork work)
{
    return Perform("reach the snap-in", [snapin, work](ConsoleCore& core) { return core.WithSnapin(snapin, work); });
}

ui::DriverResult ConsoleHost::RunTask(size_t index)
{
    return Perform("run the task", [index](ConsoleCore& core) { return core.RunTask(index); });
}

// Matches the whole text exactly, and the first of several equal tasks wins. The index comes from
// a snapshot of the view, so it holds only while the task list stays the same.
ui::DriverResult ConsoleHost::RunTask(std::u16string_view text)
{
    const ResultViewInfo view = View();
    for (size_t i = 0; i < view.tasks.size(); ++i)
        if (view.tasks[i].text == text) return RunTask(i);
    return ui::DriverResult::Fail("the taskpad has no task \"" + Narrow(text) + "\"");
}

ui::DriverResult ConsoleHost::SelectResult(int row, bool add)
{
    return Perform("select the result row", [row, add](ConsoleCore& core) { return core.SelectResult(row, add); });
}

}  // namespace platform::mmc
