/*
 * Wraps one file descriptor so that blocking work goes through poll with a deadline and an errno
 * leaves as a Windows socket number. connectTo fills the descriptor, readSome and writeAll use it,
 * and close, abort or release empty it; -1 means no socket, and the calls then fail or do nothing.
 * Nothing here locks, so one object needs one user at a time.
 */
#include "Platform/Isapi/ProxySocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "Platform/Base/Errors.h"

namespace webproxy {

// EAGAIN counts as a timeout because a call that would block has found nothing to do in its time.
// An errno without a case of its own becomes WSAENETDOWN, so a failure never maps to 0.
DWORD SocketErrorOf(int error)
{
    switch (error) {
    case 0: return 0;
    case ECONNRESET:
    case EPIPE: return WSAECONNRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    case ETIMEDOUT:
    case EAGAIN: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTUNREACH:
    case ENETUNREACH: return WSAEHOSTUNREACH;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case EINTR: return WSAEINTR;
    default: return WSAENETDOWN;
    }
}

namespace {

// Returns poll's count, 0 when the time is up, or -1 with errno still set for the caller to map.
int Poll(int fd, short events, int timeoutMs)
{
    pollfd entry{fd, events, 0};
    // A fixed deadline keeps signals from stretching the wait: with 1000 ms asked and a signal
    // after 400, the next round waits about 600. Once nothing is left, poll runs with 0 and only
    // looks.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const int result = ::poll(&entry, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (result >= 0 || errno != EINTR) return result < 0 ? -1 : result;
    }
}

}  // namespace

int WaitReadable(int fd, int timeoutMs) { return Poll(fd, POLLIN, timeoutMs); }

ProxySocket& ProxySocket::operator=(ProxySocket&& other) noexcept
{
    // Without this test a self-move would close the socket it is meant to keep. The old descriptor
    // is closed before the new one is taken over.
    if (this != &other) {
        close();
        fd_ = other.release();
    }
    return *this;
}

// The caller becomes the owner and has to close the descriptor; the destructor then finds -1.
int ProxySocket::release()
{
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void ProxySocket::close()
{
    if (fd_ >= 0) ::close(fd_);
    // Forgetting the number makes a second close harmless; the system may already have given it to
    // another socket.
    fd_ = -1;
}

void ProxySocket::abort()
{
    if (fd_ < 0) return;
    // Lingering for zero seconds makes close drop unsent bytes and send a reset.
    linger hard{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close();
}

void ProxySocket::shutdownWrite()
{
    // The descriptor stays open, so the peer's remaining bytes can still be read.
    if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

DWORD ProxySocket::connectTo(const std::string& host, const std::string& port, int timeoutMs)
{
    // Any earlier connection ends first, and after a failure the object holds no socket.
    close();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr) {
        // Loopback only machines have no configured address family for
        // AI_ADDRCONFIG to see: ask again without it.
        hints.ai_flags = AI_NUMERICSERV;
        if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr)
            return WSAEHOSTUNREACH;
    }
    DWORD error = WSAEHOSTUNREACH;
    for (addrinfo* address = found; address != nullptr; address = address->ai_next) {
        // Non-blocking, so that connect returns EINPROGRESS at once and Poll sets the limit on the
        // wait.
        const int fd = ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) continue;
        int result = ::connect(fd, address->ai_addr, address->ai_addrlen);
        if (result != 0 && errno == EINPROGRESS) {
            if (Poll(fd, POLLOUT, timeoutMs) == 1) {
                // A socket turns writable when connecting fails too; SO_ERROR tells the two apart.
                // Its value goes into errno for the mapping below.
                int soError = 0;
                socklen_t length = sizeof soError;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length);
                errno = soError;
                result = soError == 0 ? 0 : -1;
            } else {
                errno = ETIMEDOUT;
            }
        }
        if (result == 0) {
            // The socket goes back to blocking mode; later calls bound their waits through Poll or
            // MSG_DONTWAIT.
            const int flags = ::fcntl(fd, F_GETFL);
            ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            fd_ = fd;
            error = 0;
            break;
        }
        // Overwritten by each failing address, so the caller sees the error of the last one tried.
        error = SocketErrorOf(errno);
        ::close(fd);
    }
    ::freeaddrinfo(found);
    return error;
}

DWORD ProxySocket::readSome(void* buffer, size_t room, size_t* got, int timeoutMs)
{
    *got = 0;
    if (fd_ < 0) return WSAENOTCONN;
    // Waiting first means recv normally finds bytes or the peer's end. Pass a room above 0, as a
    // count of 0 is taken for that end.
    const int ready = Poll(fd_, POLLIN, timeoutMs);
    if (ready == 0) return WSAETIMEDOUT;
    if (ready < 0) return SocketErrorOf(errno);
    for (;;) {
        const ssize_t n = ::recv(fd_, buffer, room, 0);
        if (n >= 0) {
            *got = static_cast<size_t>(n);
            return 0;
        }
        if (errno != EINTR) return SocketErrorOf(errno);
    }
}

DWORD ProxySocket::writeAll(const void* data, size_t size, int timeoutMs)
{
    if (fd_ < 0) return WSAENOTCONN;
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        // MSG_NOSIGNAL turns a vanished peer into EPIPE instead of a signal. MSG_DONTWAIT allows a
        // partial send: of 10000 bytes 4096 may go, and the loop carries on with 5904.
        const ssize_t n = ::send(fd_, next, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            next += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return SocketErrorOf(errno);
        // Reached when the send buffer is full; the time starts anew for each such wait.
        const int ready = Poll(fd_, POLLOUT, timeoutMs);
        if (ready == 0) return WSAETIMEDOUT;
        if (ready < 0) return SocketErrorOf(errno);
    }
    return 0;
}

bool ProxySocket::idleConnectionBroken()
{
    if (fd_ < 0) return true;
    char probe;
    // Peeking leaves a byte in place for a later read. Only "nothing there yet" counts as intact:
    // 0 is the peer's end, 1 an unexpected byte.
    const ssize_t n = ::recv(fd_, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    return n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
}

std::string ProxySocket::peerAddress() const
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    // Empty text stands for no socket or no peer; a family other than IPv4 and IPv6 gives the
    // same.
    if (fd_ < 0 || ::getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    } else if (address.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
        ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    }
    return text;
}

}  // namespace webproxy
