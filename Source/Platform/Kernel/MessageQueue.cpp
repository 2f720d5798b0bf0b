/*
 * Carries messages between threads through one queue per thread, each with its own lock and
 * condition variable. Producers change the state under the lock, release it and call Notify. The
 * owning thread loops in Take, WaitForWork or WaitForReply: it runs waiting sent messages, checks
 * for what it needs and otherwise waits. An answer goes back through the sender's queue, where
 * WaitForReply sees `done`.
 */
#include "Platform/Kernel/Detail/MessageQueue.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "Platform/Kernel/CompletionPort.h"
#include "Platform/Kernel/Detail/MessageClock.h"
#include "Platform/Kernel/Time.h"

namespace platform {
namespace {

std::atomic<MessageQueue::ActivityObserver> g_observer{nullptr};

void TellObserver()
{
    if (const MessageQueue::ActivityObserver observer = g_observer.load()) observer();
}

// Hands a sent message's answer to its sender, who waits for `done` on its
// own queue: the flag changes under the sender's lock so that the wait
// cannot miss it.
void Complete(const std::shared_ptr<SentMessage>& message, LRESULT result)
{
    const std::shared_ptr<MessageQueue> sender = message->sender;
    if (!sender) {
        message->result = result;
        message->done = true;
        return;
    }
    sender->CompleteSent(*message, result);
}

}  // namespace

void MessageQueue::SetActivityObserver(ActivityObserver observer) { g_observer = observer; }

MessageQueue::~MessageQueue() { Abandon(); }

// Call without lock_ held: the observer may ask IsIdle, which takes it.
void MessageQueue::Notify()
{
    arrived_.notify_all();
    TellObserver();
}

void MessageQueue::Post(const MSG& message)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        messages_.push_back(message);
    }
    Notify();
}

void MessageQueue::PostQuit(int exitCode)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        quitPending_ = true;
        quitCode_ = exitCode;
    }
    Notify();
}

void MessageQueue::Send(const std::shared_ptr<SentMessage>& message)
{
    bool refused = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (abandoned_)
            refused = true;
        else
            sent_.push_back(message);
    }
    // Answered after the guard has ended, since Complete locks the sender's queue, which can be
    // this very one.
    if (refused) {
        Complete(message, 0);
        return;
    }
    Notify();
}

void MessageQueue::CompleteSent(SentMessage& message, LRESULT result)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        message.result = result;
        message.done = true;
    }
    Notify();
}

void MessageQueue::Wake()
{
    {
        // The empty guard closes a gap: a reader holds the lock from its last look at the clock
        // until it sleeps, so this waits until the reader can hear the notification.
        std::lock_guard<std::mutex> guard(lock_);
    }
    Notify();
}

LRESULT MessageQueue::WaitForReply(const std::shared_ptr<SentMessage>& message)
{
    const BlockingScope blocking;
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
        if (message->done) return message->result;
        // Running incoming messages here lets two threads that send to each other both finish.
        // Posted messages and timers stay queued.
        if (RunOneSent(lock)) continue;
        arrived_.wait(lock);
    }
}

bool MessageQueue::RunOneSent(std::unique_lock<std::mutex>& lock)
{
    if (sent_.empty()) return false;
    std::shared_ptr<SentMessage> message = sent_.front();
    sent_.pop_front();
    // The message is already off the queue, so a nested read inside `deliver` cannot run it twice.
    // The lock must be free because that code may use this queue, and Complete locks the sender's.
    lock.unlock();
    const LRESULT result = message->deliver ? message->deliver() : 0;
    Complete(message, result);
    lock.lock();
    return true;
}

void MessageQueue::Abandon()
{
    std::deque<std::shared_ptr<SentMessage>> unanswered;
    {
        std::lock_guard<std::mutex> guard(lock_);
        abandoned_ = true;
        // Emptied in the same locked step that sets abandoned_, so a message is either answered
        // below or refused by Send; none is left without an answer.
        unanswered.swap(sent_);
        timers_.clear();
    }
    for (const auto& message : unanswered) Complete(message, 0);
    TellObserver();
}

bool MessageQueue::TimerDueLocked(const MessageFilter* filter, size_t* index)
{
    const uint64_t now = MessageClock::Now();
    bool found = false;
    for (size_t i = 0; i < timers_.size(); ++i) {
        const Timer& timer = timers_[i];
        if (timer.due > now) continue;
        if (filter) {
            const bool anyNumber = filter->min == 0 && filter->max == 0;
            if (!anyNumber && (WM_TIMER < filter->min || WM_TIMER > filter->max)) continue;
            if (filter->window && !filter->window(timer.window)) continue;
        }
        // The timer that has waited longest goes first.
        if (!found || timer.due < timers_[*index].due) *index = i;
        found = true;
    }
    return found;
}

bool MessageQueue::TakeLocked(MSG* message, const MessageFilter& filter, bool remove)
{
    const bool anyNumber = filter.min == 0 && filter.max == 0;
    const auto wanted = [&](const MSG& m) {
        if (m.message == WM_QUIT) return true;
        if (!anyNumber && (m.message < filter.min || m.message > filter.max)) return false;
        // The window filter runs with lock_ held, so it must not call back into this queue.
        return !filter.window || filter.window(m.hwnd);
    };
    const auto it = std::find_if(messages_.begin(), messages_.end(), wanted);
    if (it != messages_.end()) {
        *message = *it;
        if (remove) messages_.erase(it);
        return true;
    }
    size_t index = 0;
    if (TimerDueLocked(&filter, &index)) {
        Timer& timer = timers_[index];
        *message = MSG{};
        message->hwnd = timer.window;
        message->message = WM_TIMER;
        message->wParam = timer.id;
        message->lParam = reinterpret_cast<LPARAM>(timer.proc);
        message->time = GetTickCount();
        // Counted from now, not from the missed due time: a 10 ms timer due at 100 and read at 135
        // is next due at 145. A peek without `remove` leaves it due, so the next read finds it
        // again.
        if (remove) timer.due = MessageClock::Now() + timer.elapseMs;
        return true;
    }
    // The quit comes last, after matching posted messages and due timers, but messages outside the
    // filter do not hold it back.
    if (!quitPending_) return false;
    *message = MSG{};
    message->message = WM_QUIT;
    message->wParam = static_cast<WPARAM>(quitCode_);
    if (remove) quitPending_ = false;
    return true;
}

bool MessageQueue::HasWorkLocked()
{
    size_t index = 0;
    return !messages_.empty() || !sent_.empty() || quitPending_ || TimerDueLocked(nullptr, &index);
}

void MessageQueue::WaitLocked(std::unique_lock<std::mutex>& lock)
{
    // The next timer bounds the wait on the real clock; a manual clock wakes
    // the queue when it moves.
    uint64_t next = UINT64_MAX;
    for (const Timer& timer : timers_) next = std::min(next, timer.due);
    // Set before the observer is told, so that IsIdle can already report this thread as waiting.
    waiting_ = true;
    lock.unlock();
    TellObserver();
    lock.lock();
    // Work that arrived while the observer was told has notified no one.
    if (HasWorkLocked()) {
        waiting_ = false;
        return;
    }
    if (next == UINT64_MAX || MessageClock::IsManual()) {
        arrived_.wait(lock);
    } else {
        const uint64_t now = MessageClock::Now();
        // The clock may have passed `next` since the check above, and the unsigned difference
        // would wrap: due at 200 and read at 205 must give 0.
        const uint64_t delay = next > now ? next - now : 0;
        arrived_.wait_for(lock, std::chrono::milliseconds(delay));
    }
    waiting_ = false;
}

bool MessageQueue::Take(MSG* message, const MessageFilter& filter, bool remove, bool wait)
{
    const BlockingScope blocking;
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
        while (RunOneSent(lock)) {
        }
        if (TakeLocked(message, filter, remove)) return true;
        if (!wait) return false;
        WaitLocked(lock);
    }
}

void MessageQueue::WaitForWork()
{
    const BlockingScope blocking;
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
        while (RunOneSent(lock)) {
        }
        if (HasWorkLocked()) return;
        WaitLocked(lock);
    }
}

UINT_PTR MessageQueue::SetTimer(HWND window, UINT_PTR id, UINT elapseMs, void* proc)
{
    // Windows raises elapse times below 10 ms to 10 ms.
    const UINT elapse = std::max<UINT>(elapseMs, 10);
    UINT_PTR result = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Only a timer without a window and with id 0 gets a fresh id; another id is kept and may
        // restart an existing timer.
        if (!window && id == 0) id = nextThreadTimerId_++;
        const uint64_t due = MessageClock::Now() + elapse;
        auto it = std::find_if(timers_.begin(), timers_.end(),
                               [&](const Timer& t) { return t.window == window && t.id == id; });
        if (it != timers_.end()) {
            it->elapseMs = elapse;
            it->proc = proc;
            it->due = due;
        } else {
            timers_.push_back(Timer{window, id, elapse, proc, due});
        }
        // A window timer can have id 0, which would look like failure, so 1 is returned for it.
        result = window ? 1 : id;
    }
    // A sleeping reader worked out its wait from the earlier timers and must do so again.
    Notify();
    return result;
}

bool MessageQueue::KillTimer(HWND window, UINT_PTR id)
{
    std::lock_guard<std::mutex> guard(lock_);
    const auto it =
        std::find_if(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.window == window && t.id == id; });
    // Removal needs no wake-up: a reader sleeping towards this timer wakes at the old time, finds
    // nothing and waits again.
    if (it == timers_.end()) return false;
    timers_.erase(it);
    return true;
}

void MessageQueue::KillTimersOf(HWND window)
{
    std::lock_guard<std::mutex> guard(lock_);
    timers_.erase(std::remove_if(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.window == window; }),
                  timers_.end());
}

bool MessageQueue::IsIdle()
{
    std::lock_guard<std::mutex> guard(lock_);
    // waiting_ stays true from a notification until the thread actually resumes, so pending work
    // has to be checked as well.
    return waiting_ && !HasWorkLocked();
}

}  // namespace platform
