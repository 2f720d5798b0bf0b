/*
 * Runs test code on a thread that owns windows, and writes down what the dialogs on it are told.
 * Work travels to that thread as a pointer in a message posted to a hidden window, so it takes its
 * turn with the thread's other messages. The dialog procedure turns messages into text lines in a
 * log whose lock lets the test thread read while the window thread writes. The fixture stops the
 * thread at the end of a test, before it changes the driver's interactive setting back.
 */
#include "UiTestSupport.h"

#include <algorithm>

#include "Platform/Base/Strings.h"

namespace uitest {
namespace {

const UINT kRunMessage = WM_APP + 77;

// Made with new by Run or Post and owned by the message while it is queued; RunnerProcedure frees
// it. A null done means that nobody waits, and a set one stays Run's to close.
struct Work {
    std::function<void()> body;
    HANDLE done = nullptr;
};

LRESULT RunnerProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != kRunMessage) return DefWindowProcW(window, message, wParam, lParam);
    // Takes the record over before the body runs, so it is freed even when the body throws.
    std::unique_ptr<Work> work(reinterpret_cast<Work*>(lParam));
    work->body();
    if (work->done) SetEvent(work->done);
    return 0;
}

const char16_t* RunnerClass()
{
    // The static runs the registration once for the process, whichever thread comes first;
    // registering the same class name again would fail.
    static const bool registered = [] {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = &RunnerProcedure;
        windowClass.lpszClassName = u"UiTestRunner";
        return RegisterClassExW(&windowClass) != 0;
    }();
    (void)registered;
    return u"UiTestRunner";
}

}  // namespace

// Waits for Loop to report, because Run and Post need runner_ and Stop needs the thread's message
// queue to exist.
UiThread::UiThread()
{
    ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread_ = CreateThread(nullptr, 0, &UiThread::Loop, this, 0, &id_);
    WaitForSingleObject(ready_, 10000);
}

UiThread::~UiThread()
{
    Stop();
    CloseHandle(ready_);
}

void UiThread::Stop()
{
    // TearDown stops the thread and the destructor stops it again; the null handle makes the
    // second call do nothing. Handle() is null from then on, so a test that waits on it must do so
    // earlier.
    if (!thread_) return;
    // Goes to the thread and not to a window: GetMessageW returns 0 for it, which ends Loop.
    PostThreadMessageW(id_, WM_QUIT, 0, 0);
    WaitForSingleObject(thread_, 30000);
    CloseHandle(thread_);
    thread_ = nullptr;
}

DWORD UiThread::Loop(LPVOID parameter)
{
    auto* self = static_cast<UiThread*>(parameter);
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);  // makes the queue
    // An invisible window of the thread that runs the work it is sent.
    self->runner_ = CreateWindowExW(0, RunnerClass(), nullptr, WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    SetEvent(self->ready_);
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    // A window can be destroyed only by the thread that created it, so this happens here and not
    // in Stop.
    DestroyWindow(self->runner_);
    return 0;
}

// Must not be called from the UI thread itself: the wait would block the very loop that has to
// dispatch the work, and would fail after 20 seconds.
void UiThread::Run(std::function<void()> body)
{
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    auto* work = new Work{std::move(body), done};
    PostMessageW(runner_, kRunMessage, 0, reinterpret_cast<LPARAM>(work));
    EXPECT_EQ(WaitForSingleObject(done, 20000), WAIT_OBJECT_0);
    CloseHandle(done);
}

void UiThread::Post(std::function<void()> body)
{
    auto* work = new Work{std::move(body), nullptr};
    PostMessageW(runner_, kRunMessage, 0, reinterpret_cast<LPARAM>(work));
}

void MessageLog::Add(std::string line)
{
    std::lock_guard<std::mutex> guard(lock_);
    lines_.push_back(std::move(line));
}

// Returns a copy, so the caller can walk the lines while the window thread adds more.
std::vector<std::string> MessageLog::Lines() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return lines_;
}

void MessageLog::Clear()
{
    std::lock_guard<std::mutex> guard(lock_);
    lines_.clear();
}

// Compares whole lines: "WM_DESTROY" alone does not find "page WM_DESTROY".
bool MessageLog::Contains(const std::string& line) const
{
    std::lock_guard<std::mutex> guard(lock_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
}

std::string NotificationName(UINT code)
{
    switch (code) {
    case PSN_SETACTIVE: return "PSN_SETACTIVE";
    case PSN_KILLACTIVE: return "PSN_KILLACTIVE";
    case PSN_APPLY: return "PSN_APPLY";
    case PSN_RESET: return "PSN_RESET";
    case PSN_HELP: return "PSN_HELP";
    case PSN_WIZBACK: return "PSN_WIZBACK";
    case PSN_WIZNEXT: return "PSN_WIZNEXT";
    case PSN_WIZFINISH: return "PSN_WIZFINISH";
    case PSN_QUERYCANCEL: return "PSN_QUERYCANCEL";
    case LVN_ITEMCHANGING: return "LVN_ITEMCHANGING";
    case LVN_ITEMCHANGED: return "LVN_ITEMCHANGED";
    case LVN_INSERTITEM: return "LVN_INSERTITEM";
    case LVN_DELETEITEM: return "LVN_DELETEITEM";
    case LVN_DELETEALLITEMS: return "LVN_DELETEALLITEMS";
    case NM_CLICK: return "NM_CLICK";
    case UDN_DELTAPOS: return "UDN_DELTAPOS";
    case IPN_FIELDCHANGED: return "IPN_FIELDCHANGED";
    case DTN_DATETIMECHANGE: return "DTN_DATETIMECHANGE";
    // Notification codes are negative numbers held in a UINT. The cast keeps them readable:
    // NM_DBLCLK gives "notify -3" and not 4294967293.
    default: return "notify " + std::to_string(static_cast<int>(code));
    }
}

// Control classes share code numbers, so the name tells the code and not the sender: 0 reads
// BN_CLICKED for a menu choice too.
std::string CommandName(UINT code)
{
    switch (code) {
    case BN_CLICKED: return "BN_CLICKED";
    case EN_SETFOCUS: return "EN_SETFOCUS";
    case EN_KILLFOCUS: return "EN_KILLFOCUS";
    case EN_CHANGE: return "EN_CHANGE";
    case EN_UPDATE: return "EN_UPDATE";
    case EN_MAXTEXT: return "EN_MAXTEXT";
    case CBN_SELCHANGE: return "CBN_SELCHANGE";
    case CBN_SELENDOK: return "CBN_SELENDOK";
    case CBN_SETFOCUS: return "CBN_SETFOCUS";
    case CBN_KILLFOCUS: return "CBN_KILLFOCUS";
    default: return "code " + std::to_string(code);
    }
}

INT_PTR LoggingDialogProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        // A property page gets its record; a dialog its parameter.
        auto* setup = reinterpret_cast<LoggingDialog*>(lParam);
        // A property page is a child window, and its lParam points to the page record, which
        // carries the setup one level down.
        if (GetWindowLongW(dialog, GWL_STYLE) & WS_CHILD)
            setup = reinterpret_cast<LoggingDialog*>(reinterpret_cast<PROPSHEETPAGEW*>(lParam)->lParam);
        SetWindowLongPtrW(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(setup));
        // Every control of the template exists by now.
        const int controls = [&] {
            int count = 0;
            for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) ++count;
            return count;
        }();
        setup->log->Add(setup->name + " WM_INITDIALOG controls=" + std::to_string(controls));
        return TRUE;
    }
    auto* setup = reinterpret_cast<LoggingDialog*>(GetWindowLongPtrW(dialog, DWLP_USER));
    // Some messages, such as WM_SETFONT, arrive before WM_INITDIALOG has stored the setup.
    if (!setup) return FALSE;
    switch (message) {
    case WM_COMMAND: {
        setup->log->Add(setup->name + " WM_COMMAND " + std::to_string(LOWORD(wParam)) + " " +
                        CommandName(HIWORD(wParam)));
        // Runs after the line is logged, so the click stands before whatever a modal dialog opened
        // here adds.
        if (setup->onCommand && HIWORD(wParam) == BN_CLICKED) setup->onCommand(dialog, LOWORD(wParam));
        return TRUE;
    }
    case WM_NOTIFY: {
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        std::string line = setup->name + " " + NotificationName(header->code);
        if (header->code == PSN_APPLY) line += reinterpret_cast<const PSHNOTIFY*>(lParam)->lParam ? " ok" : " apply";
        // Selecting and focusing item 0 reads "item=0 0->3", as LVIS_FOCUSED is 1 and
        // LVIS_SELECTED is 2.
        if (header->code == LVN_ITEMCHANGED) {
            const auto* change = reinterpret_cast<const NMLISTVIEW*>(lParam);
            line += " item=" + std::to_string(change->iItem) + " " + std::to_string(change->uOldState) + "->" +
                    std::to_string(change->uNewState);
        }
        if (header->code == IPN_FIELDCHANGED) {
            const auto* change = reinterpret_cast<const NMIPADDRESS*>(lParam);
            line += " field=" + std::to_string(change->iField) + " value=" + std::to_string(change->iValue);
        }
        if (header->code == UDN_DELTAPOS) {
            const auto* change = reinterpret_cast<const NMUPDOWN*>(lParam);
            line += " pos=" + std::to_string(change->iPos) + " delta=" + std::to_string(change->iDelta);
        }
        // Logged before onNotify, so the line shows the values as they came, even if the handler
        // changes the record.
        setup->log->Add(line);
        if (setup->onNotify) setup->onNotify(dialog, const_cast<NMHDR*>(header));
        const LRESULT answer = setup->answer ? setup->answer(dialog, header->code) : 0;
        // The return value only says that the message was handled; the sender reads its answer
        // from here. It is set last because messages handled in between could overwrite it.
        SetWindowLongPtrW(dialog, DWLP_MSGRESULT, answer);
        return TRUE;
    }
    case WM_TIMER: setup->log->Add(setup->name + " WM_TIMER " + std::to_string(wParam)); return TRUE;
    case WM_DESTROY: setup->log->Add(setup->name + " WM_DESTROY"); return TRUE;
    default: return FALSE;
    }
}

HINSTANCE TestModule() { return GetModuleHandleW(nullptr); }

void UiTest::SetUp()
{
    platform::ui::UseManualClock();
    platform::ui::SetInteractive(true);
}

void UiTest::TearDown()
{
    // Ends the thread while the fixture is still whole, so no dialog code runs after the setting
    // below changes.
    ui_.Stop();
    platform::ui::SetInteractive(false);
}

}  // namespace uitest
