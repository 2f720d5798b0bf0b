/*
 * Accepts clients on one listening socket and gives each its own detached thread. Listen() must
 * succeed before Run(), which loops on the listener and on a pipe that Stop() writes to. serve()
 * enters the socket in clients_ and raises active_ before it starts the thread, and the thread
 * takes both back when its connection is over. Drain() uses the two to shut the open sockets down
 * and wait for the count to reach zero. lock_ guards clients_ and pairs with ended_.
 */
#include "Platform/Isapi/ProxyServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include "Platform/Com/ComApi.h"
#include "Platform/Isapi/ClientConnection.h"

namespace webproxy {

namespace {

// Each connection's thread: room for the filters' stack buffers, far less
// than the default, so that thousands of clients fit.
constexpr size_t kThreadStack = 1u << 20;

// Splits at the last colon, since an IPv6 address has colons of its own: "[::1]:8080" gives the
// host "::1" and the port 8080.
bool SplitListen(const std::string& text, std::string* host, int* port)
{
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon + 1 >= text.size()) return false;
    *host = text.substr(0, colon);
    if (host->size() >= 2 && host->front() == '[' && host->back() == ']') *host = host->substr(1, host->size() - 2);
    const std::string digits = text.substr(colon + 1);
    // At most five digits keep stoi from overflowing; 65536 to 99999 are refused below.
    if (digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    *port = std::stoi(digits);
    return *port <= 65535 && !host->empty();
}

}  // namespace

ProxyServer::ProxyServer(const FilterSet& filters, const ProxyOptions& options, ProxyLog& log)
    : filters_(filters), options_(options), log_(log)
{
    // Non-blocking, so that a full pipe cannot hold up Stop().
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
}

ProxyServer::~ProxyServer()
{
    Drain(0);
    for (int fd : wake_)
        if (fd >= 0) ::close(fd);
}

bool ProxyServer::Listen(const std::string& address, std::string* error)
{
    std::string host;
    int port = 0;
    if (!SplitListen(address, &host, &port)) {
        *error = "the listening address " + address + " is not ADDR:PORT";
        return false;
    }
    sockaddr_storage storage{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
        length = sizeof *v4;
    } else if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        length = sizeof *v6;
    } else {
        *error = "the listening address " + host + " is not an IPv4 or IPv6 address";
        return false;
    }
    ProxySocket socket(::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Lets a restarted proxy bind while connections of the previous run still linger in TIME_WAIT.
    const int one = 1;
    ::setsockopt(socket.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (!socket.valid() || ::bind(socket.fd(), reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
        ::listen(socket.fd(), 1024) != 0) {
        *error = "cannot listen on " + address + ": " + std::strerror(errno);
        return false;
    }
    length = sizeof storage;
    ::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&storage), &length);
    const int boundPort = storage.ss_family == AF_INET ? ntohs(v4->sin_port) : ntohs(v6->sin6_port);
    bound_ = (storage.ss_family == AF_INET6 ? "[" + host + "]" : host) + ":" + std::to_string(boundPort);
    // Replaced only on success; a failed call leaves listener_ and bound_ as they were.
    listener_ = std::move(socket);
    return true;
}

// Nothing reads the byte back, so the pipe stays readable: a Stop() that comes before Run() still
// ends it, and repeated calls do no harm.
void ProxyServer::Stop()
{
    const char byte = 1;
    if (wake_[1] >= 0) {
        ssize_t ignored = ::write(wake_[1], &byte, 1);
        (void)ignored;
    }
}

void ProxyServer::Run()
{
    for (;;) {
        pollfd fds[2] = {{listener_.fd(), POLLIN, 0}, {wake_[0], POLLIN, 0}};
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        // The wake pipe is tested before the listener, so a stop wins over a client that is
        // waiting at the same moment.
        if (ready < 0 || (fds[1].revents & POLLIN)) break;
        if (!(fds[0].revents & POLLIN)) continue;
        const int fd = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // This thread alone raises active_, through serve(), while the others only lower it, so
        // the limit cannot be passed between this test and the count. With 2048 clients active,
        // the next one gets the 503.
        if (active_.load() >= options_.maxConnections) {
            // Content-Length is the 31 characters of the sentence and its newline; change them
            // together.
            static const std::string kBusy =
                "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: 32\r\n"
                "Connection: close\r\n\r\nThe proxy has too many clients.\n";
            ProxySocket busy(fd);
            busy.writeAll(kBusy.data(), kBusy.size(), 1000);
            continue;
        }
        serve(fd);
    }
    // New clients are refused from here on, while those already accepted go on until they finish
    // or Drain() shuts them down.
    listener_.close();
}

void ProxyServer::serve(int fd)
{
    {
        // Counted before the thread exists, so that Drain() cannot miss a connection whose thread
        // is just starting.
        std::lock_guard<std::mutex> guard(lock_);
        clients_.insert(fd);
        ++active_;
    }
    struct Start {
        ProxyServer* server;
        int fd;
    };
    auto start = std::make_unique<Start>(Start{this, fd});
    auto body = [](void* argument) -> void* {
        std::unique_ptr<Start> start(static_cast<Start*>(argument));
        ProxyServer* server = start->server;
        // Read once, so that CoInitializeEx and CoUninitialize are paired on this thread.
        const bool com = !server->filters_.empty();
        // The filters call COM servers from the proxy's threads.
        if (com) CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        {
            // The inner block destroys the connection before CoUninitialize and before active_
            // drops. The guard, declared later, goes first, so lock_ is not held while the
            // connection is torn down.
            ClientConnection connection(ProxySocket(start->fd), server->filters_, server->options_, server->log_);
            connection.serve();
            // Forgotten before the connection closes its socket, so that
            // Drain never shuts down a number already given to a new client.
            std::lock_guard<std::mutex> guard(server->lock_);
            server->clients_.erase(start->fd);
        }
        if (com) CoUninitialize();
        // Lowered under the lock, so that Drain() cannot test the count and then miss the signal.
        // This is the thread's last use of the server.
        std::lock_guard<std::mutex> guard(server->lock_);
        --server->active_;
        server->ended_.notify_all();
        return nullptr;
    };
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kThreadStack);
    // Nobody joins these threads; active_ and ended_ take the place of a join.
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    if (pthread_create(&thread, &attributes, body, start.get()) == 0) {
        start.release();  // the thread owns it now
    } else {
        // No thread took the socket over, so the entry and the count are undone and the socket is
        // closed here; start still owns its record and frees it.
        std::lock_guard<std::mutex> guard(lock_);
        clients_.erase(fd);
        --active_;
        ::close(fd);
    }
    pthread_attr_destroy(&attributes);
}

// Shuts down only the sockets in clients_ at this moment, so Run() should have returned first.
// Waiting releases lock_, which the threads need in order to finish. False means that some are
// still running and using this object; a timeout of 0 only checks.
bool ProxyServer::Drain(int timeoutMs)
{
    std::unique_lock<std::mutex> guard(lock_);
    // Wakes every connection's thread from its reads and writes; the thread
    // closes its own socket.
    for (int fd : clients_) ::shutdown(fd, SHUT_RDWR);
    return ended_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [this] { return active_.load() == 0; });
}

}  // namespace webproxy
