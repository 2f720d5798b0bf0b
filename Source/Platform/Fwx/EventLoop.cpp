/*
 * Runs one thread that sleeps in epoll_wait and serves three sources: watched descriptors, an
 * eventfd that signals queued steps, and a one-second timer. Each descriptor is registered with an
 * id, and Serve looks the handler up by that id for each event. After the events of a round it
 * runs the queued steps. The mutex guards the tables and the stop flag but is never held while a
 * handler, step or tick runs, so these may call Watch, Unwatch and Run.
 */
#include "Platform/Fwx/EventLoop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fwx {

namespace {
constexpr uint64_t kWakeId = 1;
constexpr uint64_t kTimerId = 2;
}  // namespace

EventLoop::~EventLoop() { Stop(); }

bool EventLoop::Start()
{
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    timer_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    // Descriptors that did open stay in their members, and Stop closes them.
    if (epoll_ < 0 || wake_ < 0 || timer_ < 0) return false;
    itimerspec period{};
    period.it_interval.tv_sec = 1;
    // A zero it_value would leave the timer disarmed, whatever the interval.
    period.it_value.tv_sec = 1;
    timerfd_settime(timer_, 0, &period, nullptr);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kWakeId;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event);
    event.data.u64 = kTimerId;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, timer_, &event);
    thread_ = std::thread([this] { Serve(); });
    return true;
}

// Has to be called from another thread, since it joins the loop thread. Steps queued before the
// stop flag is set still run, because Serve returns only when it finds the queue empty.
void EventLoop::Stop()
{
    if (thread_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(lock_);
            stopping_ = true;
        }
        Wake();
        thread_.join();
    }
    for (int* fd : {&epoll_, &wake_, &timer_}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
    std::lock_guard<std::mutex> lock(lock_);
    handlers_.clear();
    steps_.clear();
}

uint64_t EventLoop::Watch(int fd, uint32_t events, Handler handler)
{
    uint64_t id;
    {
        std::lock_guard<std::mutex> lock(lock_);
        id = nextId_++;
        // Stored before epoll knows the descriptor, so that an event arriving at once finds its
        // handler.
        handlers_[id] = std::make_shared<Handler>(std::move(handler));
    }
    epoll_event event{};
    // Edge-triggered: readiness is reported when it changes, so a handler has to read or write
    // until the call would block, or it may not hear of the rest.
    event.events = events | EPOLLET;
    event.data.u64 = id;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) {
        std::lock_guard<std::mutex> lock(lock_);
        handlers_.erase(id);
        return 0;
    }
    return id;
}

void EventLoop::Unwatch(uint64_t id, int fd)
{
    if (id == 0) return;
    if (fd >= 0) epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    std::lock_guard<std::mutex> lock(lock_);
    // Events already fetched for this id find no handler and are skipped. Ids are not reused, so
    // they cannot reach a later watch on the same descriptor number.
    handlers_.erase(id);
}

void EventLoop::Run(Step step)
{
    {
        std::lock_guard<std::mutex> lock(lock_);
        steps_.push_back(std::move(step));
    }
    Wake();
}

void EventLoop::SetTick(Step tick)
{
    std::lock_guard<std::mutex> lock(lock_);
    tick_ = std::move(tick);
}

void EventLoop::Wake()
{
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(wake_, &one, sizeof one);
}

void EventLoop::Serve()
{
    epoll_event events[128];
    for (;;) {
        const int count = epoll_wait(epoll_, events, 128, -1);
        if (count < 0 && errno != EINTR) break;
        for (int i = 0; i < count; ++i) {
            const uint64_t id = events[i].data.u64;
            if (id == kWakeId || id == kTimerId) {
                uint64_t value;
                // Reading resets the descriptor; both are level-triggered, so epoll_wait would
                // otherwise return at once each time.
                [[maybe_unused]] const ssize_t n = read(id == kWakeId ? wake_ : timer_, &value, sizeof value);
                if (id == kTimerId) {
                    Step tick;
                    {
                        std::lock_guard<std::mutex> lock(lock_);
                        tick = tick_;
                    }
                    if (tick) tick();
                }
                continue;
            }
            // The shared pointer keeps the handler alive while it runs, even if it ends its own
            // watch.
            std::shared_ptr<Handler> handler;
            {
                std::lock_guard<std::mutex> lock(lock_);
                const auto it = handlers_.find(id);
                if (it != handlers_.end()) handler = it->second;
            }
            if (handler) (*handler)(events[i].events);
        }
        std::vector<Step> steps;
        {
            std::lock_guard<std::mutex> lock(lock_);
            // Steps queued while this batch runs go into the emptied list, and their Wake brings
            // the loop round again.
            steps.swap(steps_);
            if (stopping_ && steps.empty()) return;
        }
        for (Step& step : steps) step();
    }
}

}  // namespace fwx
