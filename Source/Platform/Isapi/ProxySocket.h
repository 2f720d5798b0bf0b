// A TCP socket of the web proxy, owned: every read and write waits a bounded
// time, and failures come back as the socket errors that filters see (10054
// reset, 10053 aborted, 10060 timed out, 10061 refused).
#pragma once

#include <cstddef>
#include <string>

#include "Platform/Base/Types.h"

namespace webproxy {

class ProxySocket {
public:
    ProxySocket() = default;
    explicit ProxySocket(int fd) : fd_(fd) {}
    ~ProxySocket() { close(); }
    ProxySocket(ProxySocket&& other) noexcept : fd_(other.release()) {}
    ProxySocket& operator=(ProxySocket&& other) noexcept;
    ProxySocket(const ProxySocket&) = delete;
    ProxySocket& operator=(const ProxySocket&) = delete;

    int fd() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release();
    void close();
    // Closes with a reset, so that the peer sees an error rather than an end.
    void abort();
    // No more bytes from this side; the peer reads the end.
    void shutdownWrite();

    // Connects to host:port (a name or a literal, IPv4 or IPv6) within the
    // time. 0, or the socket error.
    DWORD connectTo(const std::string& host, const std::string& port, int timeoutMs);

    // Reads what is there, waiting up to the time for the first byte.
    // `got` 0 with 0 returned: the peer ended its side.
    DWORD readSome(void* buffer, size_t room, size_t* got, int timeoutMs);
    // Writes every byte, each wait bounded by the time.
    DWORD writeAll(const void* data, size_t size, int timeoutMs);
    // True when the peer has closed or reset (or sent bytes nobody asked for)
    // on an idle connection.
    bool idleConnectionBroken();

    // The peer's address as text (without brackets or port).
    std::string peerAddress() const;

private:
    int fd_ = -1;
};

// Waits until `fd` is readable (or the time ran out): 1 readable, 0 not, -1 error.
int WaitReadable(int fd, int timeoutMs);
// Socket error number of an errno value.
DWORD SocketErrorOf(int error);

}  // namespace webproxy
