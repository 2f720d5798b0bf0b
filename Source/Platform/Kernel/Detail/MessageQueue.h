// One thread's message queue: posted messages (to the thread, or to one of
// its windows) in order, its pending quit, the messages that other threads
// send to its windows and wait for, and its window timers.
//
// As on Windows, a message sent from another thread runs on this thread only
// while it reads its queue (GetMessage, PeekMessage, WaitMessage) or waits for
// the answer to a message it sent itself, so that two threads sending to each
// other never deadlock. A timer's WM_TIMER is made when no posted message is
// waiting and the timer is due on the message clock; a timer that fell behind
// gives one WM_TIMER, not a burst.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "Platform/Kernel/Messages.h"

namespace platform {

class MessageQueue;

// A message sent from another thread. The receiver runs `deliver` and hands
// the result back; a receiver that ends first answers 0.
struct SentMessage {
    std::function<LRESULT()> deliver;
    std::shared_ptr<MessageQueue> sender;
    LRESULT result = 0;
    bool done = false;  // guarded by the sender's queue lock
};

// What a reader asks for: message numbers within [min, max] (both 0: any)
// and, when `window` is set, only messages whose window it accepts (thread
// messages have a null window). WM_QUIT passes every filter.
struct MessageFilter {
    UINT min = 0;
    UINT max = 0;
    std::function<bool(HWND)> window;
};

class MessageQueue : public std::enable_shared_from_this<MessageQueue> {
public:
    ~MessageQueue();

    void Post(const MSG& message);
    void PostQuit(int exitCode);

    // Hands a sent message to this queue's thread (the sender then waits with
    // WaitForReply on its own queue).
    void Send(const std::shared_ptr<SentMessage>& message);
    // Waits on the calling thread's own queue (this one) until `message` was
    // answered, running the messages other threads send here meanwhile.
    LRESULT WaitForReply(const std::shared_ptr<SentMessage>& message);
    // The receiver's answer to a message this queue's thread sent.
    void CompleteSent(SentMessage& message, LRESULT result);

    // Reads the queue: runs the sent messages that are waiting, then takes the
    // oldest posted message within the filter, else a due timer's WM_TIMER,
    // else a pending quit. Waits for one when `wait`; false when there is
    // none (only without `wait`).
    bool Take(MSG* message, const MessageFilter& filter, bool remove, bool wait);
    // Waits until something is there to take or run (WaitMessage).
    void WaitForWork();

    // Window timers of this thread, by window and id (a null window's timer
    // is named by the id this queue hands out). Setting a present timer again
    // restarts it.
    UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapseMs, void* proc);
    bool KillTimer(HWND window, UINT_PTR id);
    // Drops the timers of a window that is destroyed.
    void KillTimersOf(HWND window);

    // True while the thread waits in Take or WaitForWork with nothing to do:
    // no posted message, no sent message, no due timer, no quit.
    bool IsIdle();
    // Wakes the thread to look at its timers again (the clock moved).
    void Wake();
    // The thread ended: sent messages still waiting are answered 0.
    void Abandon();

    // Told, without any queue lock held, whenever a queue's thread starts
    // waiting or gets work, so that an observer can tell when every thread of
    // interest has settled.
    using ActivityObserver = void (*)();
    static void SetActivityObserver(ActivityObserver observer);

private:
    struct Timer {
        HWND window;
        UINT_PTR id;
        UINT elapseMs;
        void* proc;
        uint64_t due;
    };

    bool TakeLocked(MSG* message, const MessageFilter& filter, bool remove);
    bool TimerDueLocked(const MessageFilter* filter, size_t* index);
    bool HasWorkLocked();
    // Runs one waiting sent message, with the lock released meanwhile.
    bool RunOneSent(std::unique_lock<std::mutex>& lock);
    void WaitLocked(std::unique_lock<std::mutex>& lock);
    void Notify();

    std::mutex lock_;
    std::condition_variable arrived_;
    std::deque<MSG> messages_;
    std::deque<std::shared_ptr<SentMessage>> sent_;
    std::vector<Timer> timers_;
    UINT_PTR nextThreadTimerId_ = 1;
    bool quitPending_ = false;
    int quitCode_ = 0;
    bool waiting_ = false;
    bool abandoned_ = false;
};

}  // namespace platform
