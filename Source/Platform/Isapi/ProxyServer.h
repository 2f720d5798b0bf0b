// The proxy's listening socket and its connections: each accepted client is
// served on a thread of its own, up to the configured number at once (more
// are answered 503). Stopping closes the listener, ends every connection and
// waits a bounded time for their threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>

#include "Platform/Isapi/FilterSet.h"
#include "Platform/Isapi/ProxyLog.h"
#include "Platform/Isapi/ProxyOptions.h"
#include "Platform/Isapi/ProxySocket.h"

namespace webproxy {

class ProxyServer {
public:
    ProxyServer(const FilterSet& filters, const ProxyOptions& options, ProxyLog& log);
    ~ProxyServer();

    // Binds "ADDR:PORT" (port 0: any free port). False with the reason.
    bool Listen(const std::string& address, std::string* error);
    // The address actually bound, as "ADDR:PORT".
    const std::string& address() const { return bound_; }
    // Accepts until Stop; returns when it was asked to stop.
    void Run();
    // From any thread (or a signal handler: it only writes to a pipe).
    void Stop();
    // Ends the connections and waits for them; true when every thread ended
    // in time (only then may the filters be unloaded).
    bool Drain(int timeoutMs);

    size_t activeConnections() const { return active_.load(); }

private:
    void serve(int fd);

    const FilterSet& filters_;
    const ProxyOptions& options_;
    ProxyLog& log_;
    ProxySocket listener_;
    int wake_[2] = {-1, -1};
    std::string bound_;
    std::atomic<size_t> active_{0};
    std::mutex lock_;
    std::condition_variable ended_;
    std::set<int> clients_;  // sockets of the running connections
};

}  // namespace webproxy
