/*
 * Turns the window tree into JSON under the window table's lock, and lets other threads wait for
 * changes or for quiet. Two counters carry the waiting, each with its own mutex and condition
 * variable: the revision, raised by Touch, and the activity generation, raised by message queues
 * and activity scopes. A waiter compares the counter with the number it saw earlier, so a change
 * between its look and its wait is not lost. The message clock and the interactive flag are passed
 * through.
 */
#include "Platform/Ui/Desktop.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "Platform/Base/Guid.h"
#include "Platform/Kernel/Detail/MessageClock.h"
#include "Platform/Kernel/Detail/MessageQueueTable.h"
#include "Platform/Ui/Detail/Json.h"
#include "Platform/Ui/Detail/WindowTable.h"

namespace platform::ui {
namespace {

struct Changes {
    std::mutex lock;
    std::condition_variable changed;
    uint64_t revision = 1;
};

Changes& ModelChanges()
{
    // Never deleted, so threads still running while the program exits can go on using the lock.
    // Being made at first use, it also works while other static objects are constructed.
    static auto* changes = new Changes();
    return *changes;
}

struct Activity {
    std::mutex lock;
    std::condition_variable changed;
    uint64_t generation = 0;
    int openScopes = 0;
};

Activity& Work()
{
    static auto* activity = new Activity();
    return *activity;
}

// The generation rises under the lock, so a waiter can't miss it between testing its condition and
// going to sleep.
void ActivityChanged()
{
    Activity& activity = Work();
    {
        std::lock_guard<std::mutex> guard(activity.lock);
        ++activity.generation;
    }
    activity.changed.notify_all();
}

// Its constructor hooks ActivityChanged into the message queues as this file's static objects are
// made.
struct ObserverHook {
    ObserverHook() { MessageQueue::SetActivityObserver(&ActivityChanged); }
} g_observerHook;

std::atomic<bool> g_interactive{false};

std::string Handle(HWND window)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(window)));
    return text;
}

void WriteRect(JsonWriter& out, const char* name, const RECT& rect)
{
    out.Key(name).BeginObject();
    out.Member("x", static_cast<int64_t>(rect.left)).Member("y", static_cast<int64_t>(rect.top));
    out.Member("w", static_cast<int64_t>(rect.right - rect.left)).Member("h", static_cast<int64_t>(rect.bottom - rect.top));
    out.EndObject();
}

// The caller holds the table's lock for the whole walk. Focus belongs to a thread, so each child
// is given the focus of its own thread, which need not be its parent's.
void Describe(JsonWriter& out, const Window& window, HWND focus)
{
    WindowTable& table = WindowTable::Instance();
    out.BeginObject();
    out.Member("hwnd", Handle(window.handle).c_str());
    out.Member("class", window.windowClass->name);
    out.Member("kind", window.state ? window.state->Kind() : window.windowClass->kind);
    // As GetDlgCtrlID gives it (IDC_STATIC is -1).
    out.Member("id", static_cast<int64_t>(static_cast<int>(window.id)));
    const bool password = (window.windowClass->name == u"Edit") && (window.style & ES_PASSWORD);
    if (!password) out.Member("text", window.text);
    out.Key("style").Unsigned(window.style);
    out.Key("exStyle").Unsigned(window.exStyle);
    out.MemberBool("enabled", window.Enabled());
    out.MemberBool("visible", window.Visible());
    out.MemberBool("focused", focus == window.handle);
    WriteRect(out, "rect", window.rect);
    if (window.hasUnits) WriteRect(out, "units", window.units);
    if (window.owner) out.Member("owner", Handle(window.owner).c_str());
    out.Key("thread").Unsigned(window.thread);
    if (window.dialog) {
        out.MemberBool("modal", window.modal);
        if (!window.fontName.empty()) {
            out.Key("font").BeginObject().Member("name", window.fontName).Member("size", window.fontSize).EndObject();
        }
        out.Key("baseUnits").BeginObject().Member("x", window.baseX).Member("y", window.baseY).EndObject();
        if (!window.origin.name.empty()) {
            out.Key("template").BeginObject();
            out.Member("module", window.origin.module).Member("name", window.origin.name);
            out.EndObject();
        }
    }
    if (window.state) window.state->Describe(out, window);
    out.Key("children").BeginArray();
    for (const HWND child : window.children)
        if (const auto record = table.Find(child)) Describe(out, *record, table.Focus(record->thread));
    out.EndArray();
    out.EndObject();
}

}  // namespace

void Touch()
{
    Changes& changes = ModelChanges();
    {
        std::lock_guard<std::mutex> guard(changes.lock);
        ++changes.revision;
    }
    changes.changed.notify_all();
}

uint64_t Revision()
{
    Changes& changes = ModelChanges();
    std::lock_guard<std::mutex> guard(changes.lock);
    return changes.revision;
}

uint64_t WaitForChange(uint64_t seen, std::chrono::milliseconds timeout)
{
    Changes& changes = ModelChanges();
    std::unique_lock<std::mutex> lock(changes.lock);
    // The condition is tested before sleeping, so a revision that has already moved on returns at
    // once. After a timeout the result equals seen.
    changes.changed.wait_for(lock, timeout, [&] { return changes.revision != seen; });
    return changes.revision;
}

std::string Snapshot()
{
    WindowTable& table = WindowTable::Instance();
    // Read before the windows: a change that slips in between is shown under the older number, and
    // the reader's next WaitForChange returns at once. Read afterwards, a new number could go with
    // old windows and the change would be missed.
    const uint64_t revision = Revision();
    JsonWriter out;
    out.BeginObject();
    out.Key("revision").Unsigned(revision);
    out.Key("clock").Unsigned(MessageClock::Now());
    out.MemberBool("manualClock", MessageClock::IsManual());
    out.Key("windows").BeginArray();
    {
        std::lock_guard<std::recursive_mutex> guard(table.Lock());
        for (const HWND top : table.TopLevel())
            if (const auto record = table.Find(top)) Describe(out, *record, table.Focus(record->thread));
    }
    out.EndArray();
    out.EndObject();
    return out.Text();
}

std::string DescribeWindow(HWND window)
{
    WindowTable& table = WindowTable::Instance();
    std::lock_guard<std::recursive_mutex> guard(table.Lock());
    const auto record = table.Find(window);
    if (!record) return "null";
    JsonWriter out;
    Describe(out, *record, table.Focus(record->thread));
    return out.Text();
}

void SetInteractive(bool interactive) { g_interactive = interactive; }
bool IsInteractive() { return g_interactive.load(); }

namespace {

bool SettledNow()
{
    {
        Activity& activity = Work();
        std::lock_guard<std::mutex> guard(activity.lock);
        // Scopes are looked at before the threads. In the other order, a starting thread could
        // make its first window and end its scope between the two looks, and would be seen by
        // neither.
        if (activity.openScopes > 0) return false;
    }
    std::vector<DWORD> threads;
    {
        WindowTable& table = WindowTable::Instance();
        std::lock_guard<std::recursive_mutex> guard(table.Lock());
        // The list is copied so that the queues are asked without the table's lock held. With no
        // threads at all the desktop counts as settled.
        threads = table.Threads();
    }
    for (const DWORD thread : threads) {
        const auto queue = MessageQueueTable::Instance().ExistingQueueOf(thread);
        if (!queue || !queue->IsIdle()) return false;
    }
    return true;
}

}  // namespace

bool WaitUntilSettled(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    Activity& activity = Work();
    for (;;) {
        uint64_t seen = 0;
        {
            std::lock_guard<std::mutex> guard(activity.lock);
            // Taken before the check, so that activity during SettledNow makes the wait below end
            // at once and the check run again.
            seen = activity.generation;
        }
        if (SettledNow()) return true;
        std::unique_lock<std::mutex> lock(activity.lock);
        if (!activity.changed.wait_until(lock, deadline, [&] { return activity.generation != seen; })) {
            // SettledNow takes this same mutex, which is not recursive, so holding it here would
            // deadlock. The last look decides the result at the deadline.
            lock.unlock();
            return SettledNow();
        }
    }
}

ActivityScope::ActivityScope()
{
    Activity& activity = Work();
    std::lock_guard<std::mutex> guard(activity.lock);
    ++activity.openScopes;
    // No waiter is woken, since opening a scope can't settle anything.
    ++activity.generation;
}

ActivityScope::~ActivityScope() { End(); }

void ActivityScope::End()
{
    // Makes a second call do nothing, so the destructor after an explicit End doesn't lower the
    // count twice.
    if (!open_) return;
    open_ = false;
    Activity& activity = Work();
    {
        std::lock_guard<std::mutex> guard(activity.lock);
        --activity.openScopes;
        // Without a new generation a woken waiter would find its condition still false and go back
        // to sleep.
        ++activity.generation;
    }
    activity.changed.notify_all();
}

void UseManualClock() { MessageClock::UseManual(); }
void UseRealClock() { MessageClock::UseReal(); }
void AdvanceClock(uint64_t milliseconds) { MessageClock::Advance(milliseconds); }
uint64_t ClockNow() { return MessageClock::Now(); }

}  // namespace platform::ui
