// The proxy's own log: one line per event worth keeping (start, stop, CONNECT
// tunnels, failures to reach a server), in webproxy.log under the machine
// root. Lines from all connections are written whole.
#pragma once

#include <mutex>
#include <string>

namespace webproxy {

class ProxyLog {
public:
    // An empty path logs nowhere.
    explicit ProxyLog(std::string path) : path_(std::move(path)) {}
    void write(const std::string& line);
    const std::string& path() const { return path_; }

private:
    std::mutex lock_;
    std::string path_;
};

}  // namespace webproxy
