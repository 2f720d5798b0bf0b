// Loopback peers for the host's tests: an origin server on a port the kernel
// picks, and blocking client sockets with bounded waits.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace fwxtest {

// Accepts connections on 127.0.0.1 and runs `serve` for each on its own thread.
class OriginServer {
public:
    explicit OriginServer(std::function<void(int fd)> serve);
    ~OriginServer();
    sockaddr_in Address() const { return address_; }

private:
    int fd_ = -1;
    sockaddr_in address_{};
    std::function<void(int)> serve_;
    std::thread acceptor_;
    std::vector<std::thread> workers_;
    std::atomic<bool> stopping_{false};
};

// Echoes every byte until the peer closes.
void Echo(int fd);

// A blocking client socket with a receive time-out of a few seconds.
int ConnectTo(const sockaddr_in& address);
bool SendAll(int fd, const std::string& bytes);
// Reads until the end of the stream; false on a reset or a time-out, with
// `reset` telling which.
bool ReadToEnd(int fd, std::string* bytes, bool* reset = nullptr);
// Reads exactly n bytes.
bool ReadExactly(int fd, size_t n, std::string* bytes);
// The SOCKS5 greeting and CONNECT to an IPv4 destination; the reply code.
int SocksConnect(int fd, const sockaddr_in& destination);

sockaddr_in Loopback(uint16_t port = 0);

}  // namespace fwxtest
