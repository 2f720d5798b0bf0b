#include "LoopbackPeers.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fwxtest {

sockaddr_in Loopback(uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

OriginServer::OriginServer(std::function<void(int fd)> serve) : serve_(std::move(serve))
{
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the kernel choose, so getsockname below must read back the real port for
    // Address().
    sockaddr_in any = Loopback();
    bind(fd_, reinterpret_cast<sockaddr*>(&any), sizeof any);
    listen(fd_, 256);
    socklen_t length = sizeof address_;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address_), &length);
    // Started in the constructor's body, when all members are initialised, stopping_ included
    // although it is declared last.
    acceptor_ = std::thread([this] {
        for (;;) {
            pollfd ready{fd_, POLLIN, 0};
            // The 100 ms limit is what lets the loop notice stopping_. The flag is looked at only
            // when nothing is pending, so connections already queued are still served.
            if (poll(&ready, 1, 100) <= 0) {
                if (stopping_) return;
                continue;
            }
            const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            // A silent client fails the worker's recv after 10 seconds, so a function that returns
            // on that failure, as Echo does, cannot block the destructor's join.
            timeval limit{10, 0};
            setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            workers_.emplace_back([this, client] {
                serve_(client);
                close(client);
            });
        }
    });
}

OriginServer::~OriginServer()
{
    stopping_ = true;
    // The acceptor goes first: it is the only thread that adds to workers_, so the loop below sees
    // a list that no longer changes.
    acceptor_.join();
    for (std::thread& worker : workers_) worker.join();
    close(fd_);
}

void Echo(int fd)
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        if (send(fd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n) return;
    }
}

int ConnectTo(const sockaddr_in& address)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool SendAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool ReadToEnd(int fd, std::string* bytes, bool* reset)
{
    char buffer[65536];
    if (reset) *reset = false;
    for (;;) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            // A time-out leaves EAGAIN here, so only a real reset sets the flag.
            if (reset) *reset = errno == ECONNRESET;
            return false;
        }
        bytes->append(buffer, static_cast<size_t>(n));
    }
}

bool ReadExactly(int fd, size_t n, std::string* bytes)
{
    std::string result(n, '\0');
    size_t done = 0;
    while (done < n) {
        const ssize_t got = recv(fd, result.data() + done, n - done, 0);
        // On failure the caller's string is untouched; the partial data is dropped.
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    *bytes = std::move(result);
    return true;
}

int SocksConnect(int fd, const sockaddr_in& destination)
{
    // Greeting and request go out together, 3 + 10 bytes, without waiting for the method reply.
    // Address and port are already in network order, so their bytes are copied as they are.
    std::string request("\x05\x01\x00", 3);
    request += std::string("\x05\x01\x00\x01", 4);
    request.append(reinterpret_cast<const char*>(&destination.sin_addr), 4);
    request.append(reinterpret_cast<const char*>(&destination.sin_port), 2);
    std::string reply;
    if (!SendAll(fd, request) || !ReadExactly(fd, 2, &reply) || reply[1] != 0) return -1;
    // 4 bytes of header, 4 of address and 2 of port; the second byte is the code. It is read
    // unsigned so that it cannot be confused with -1.
    if (!ReadExactly(fd, 10, &reply)) return -1;
    return static_cast<unsigned char>(reply[1]);
}

}  // namespace fwxtest
