// The host's event loop: one thread waiting on epoll for its sockets, with a
// queue of steps to run on that thread and a tick once a second (idle
// limits, lingering closes). The loop never calls a filter: what it finds
// ready is done by the sockets themselves, which post their completions to
// the completion pool.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace fwx {

class EventLoop {
public:
    using Handler = std::function<void(uint32_t events)>;
    using Step = std::function<void()>;

    EventLoop() = default;
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    bool Start();
    void Stop();

    // Watches fd (edge-triggered) for the given epoll events; the handler
    // runs on the loop thread. Returns the watch's id, 0 on failure.
    uint64_t Watch(int fd, uint32_t events, Handler handler);
    // Ends a watch: its handler is not called again once this returns on the
    // loop thread, or once the loop has run the removal.
    void Unwatch(uint64_t id, int fd);
    // Runs a step on the loop thread.
    void Run(Step step);
    // Called on the loop thread about once a second.
    void SetTick(Step tick);

    bool OnLoopThread() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    void Serve();
    void Wake();

    int epoll_ = -1;
    int wake_ = -1;   // eventfd: steps are queued
    int timer_ = -1;  // timerfd: the tick
    std::thread thread_;
    std::mutex lock_;
    bool stopping_ = false;
    uint64_t nextId_ = 3;  // 1 and 2 are the wake and timer descriptors
    std::unordered_map<uint64_t, std::shared_ptr<Handler>> handlers_;
    std::vector<Step> steps_;
    Step tick_;
};

}  // namespace fwx
