/*
 * Accepts clients on a listening socket, works out their destinations and passes the descriptors
 * to FirewallCore::NewConnection. OnAccept empties the queue of waiting clients, and Accepted
 * chooses by front_: forwarded and redirected clients go on at once, while a SOCKS client gets a
 * SocksHandshake kept in handshakes_. There OnReadable gathers bytes, Parse judges them and Finish
 * hands the client over, by way of a pool thread when a name must be resolved. The map has no lock
 * because only the loop thread uses it.
 */
#include "Platform/Fwx/Listener.h"

#include <arpa/inet.h>
#include <linux/netfilter_ipv4.h>
#include <netdb.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Platform/Fwx/FirewallCore.h"

namespace fwx {

namespace {

void Reset(int fd)
{
    // Lingering switched on with a time of zero makes close reset the connection and discard
    // unsent data, instead of ending the stream in order.
    linger option{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &option, sizeof option);
    close(fd);
}

bool SameEndpoint(const sockaddr_in& a, const sockaddr_in& b)
{
    return a.sin_port == b.sin_port &&
           (a.sin_addr.s_addr == b.sin_addr.s_addr || a.sin_addr.s_addr == htonl(INADDR_ANY) ||
            b.sin_addr.s_addr == htonl(INADDR_ANY));
}

}  // namespace

std::unique_ptr<Listener> Listener::Open(FirewallCore* core, Front front, const sockaddr_in& at,
                                         const sockaddr_in* forwardTo, std::string* error)
{
    std::unique_ptr<Listener> listener(new Listener());
    listener->core_ = core;
    listener->front_ = front;
    if (forwardTo) listener->forwardTo_ = *forwardTo;
    listener->fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(listener->fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // getsockname fills address_ with what was really bound, so a request for port 0 ends up
    // showing the port the kernel chose.
    socklen_t length = sizeof listener->address_;
    if (listener->fd_ < 0 || bind(listener->fd_, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 ||
        listen(listener->fd_, SOMAXCONN) != 0 ||
        getsockname(listener->fd_, reinterpret_cast<sockaddr*>(&listener->address_), &length) != 0) {
        *error = "cannot listen on " + FormatEndpoint(at) + ": " + std::strerror(errno);
        return nullptr;
    }
    Listener* self = listener.get();
    listener->watch_ = core->Loop().Watch(listener->fd_, EPOLLIN, [self](uint32_t) { self->OnAccept(); });
    if (!listener->watch_) {
        *error = "cannot watch " + FormatEndpoint(at);
        return nullptr;
    }
    return listener;
}

Listener::~Listener() { Close(); }

void Listener::Close()
{
    if (fd_ < 0) return;
    core_->Loop().Unwatch(watch_, fd_);
    close(fd_);
    fd_ = -1;
}

void Listener::Tick(std::chrono::steady_clock::time_point now)
{
    for (auto it = handshakes_.begin(); it != handshakes_.end();) {
        // Drop erases the map entry, so the iterator moves on first, and this copy keeps the
        // handshake alive until Drop has returned.
        std::shared_ptr<SocksHandshake> handshake = it->second;
        ++it;
        if (now >= handshake->Deadline()) handshake->Drop();
    }
}

void Listener::OnAccept()
{
    for (;;) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int fd = accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // A signal or a client that left before it was accepted says nothing about the next
            // one in the queue, so the loop goes on.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;  // EAGAIN, or out of descriptors until one is closed
        }
        if (core_->ConnectionCount() >= core_->Settings().maxConnections) {
            Reset(fd);
            continue;
        }
        Accepted(fd, peer);
    }
}

void Listener::Accepted(int fd, const sockaddr_in& peer)
{
    switch (front_) {
    case Front::Forward:
        core_->NewConnection(fd, peer, forwardTo_, front_);
        return;
    case Front::Transparent: {
        sockaddr_in original{};
        socklen_t length = sizeof original;
        // A connection that no redirect brought here, or one that would come
        // back to this front, has nowhere to go.
        if (getsockopt(fd, SOL_IP, SO_ORIGINAL_DST, &original, &length) != 0 ||
            SameEndpoint(original, address_)) {
            Reset(fd);
            return;
        }
        core_->NewConnection(fd, peer, original, front_);
        return;
    }
    case Front::Socks: {
        auto handshake = std::make_shared<SocksHandshake>(core_, this, fd, peer);
        // Start sets watch_, the key used here, so it has to come first. If it fails, the
        // handshake is not stored and its destructor closes the descriptor.
        if (handshake->Start()) handshakes_[handshake->watch_] = handshake;
        return;
    }
    }
}

SocksHandshake::SocksHandshake(FirewallCore* core, Listener* listener, int fd, const sockaddr_in& peer)
    : core_(core), listener_(listener), fd_(fd), peer_(peer), deadline_(std::chrono::steady_clock::now() + kTimeLimit)
{
}

SocksHandshake::~SocksHandshake()
{
    if (fd_ >= 0) close(fd_);
}

bool SocksHandshake::Start()
{
    // The handler holds the handshake weakly: the listener's map owns it.
    std::weak_ptr<SocksHandshake> weak = shared_from_this();
    watch_ = core_->Loop().Watch(fd_, EPOLLIN | EPOLLRDHUP, [weak](uint32_t) {
        if (auto self = weak.lock()) self->OnReadable();
    });
    return watch_ != 0;
}

void SocksHandshake::Drop()
{
    core_->Loop().Unwatch(watch_, fd_);
    if (fd_ >= 0) Reset(std::exchange(fd_, -1));
    listener_->handshakes_.erase(watch_);  // may destroy this
}

void SocksHandshake::OnReadable()
{
    std::shared_ptr<SocksHandshake> self = shared_from_this();
    for (;;) {
        // The longest valid dialogue is a greeting of 2 + 255 bytes and a request of 4 + 1 + 255 +
        // 2, together 519, so a client that fills all 600 bytes is not following the protocol. The
        // check also keeps recv from being called with no room, whose result of 0 would look like
        // the end of the stream.
        if (size_ == sizeof bytes_) {
            Drop();
            return;
        }
        const ssize_t n = recv(fd_, bytes_ + size_, sizeof bytes_ - size_, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) {
            Drop();
            return;
        }
        size_ += static_cast<size_t>(n);
    }
    const int parsed = Parse();
    if (parsed < 0) Drop();
    if (parsed > 0) Finish();
}

// Runs again from the start of bytes_ whenever more has arrived, and changes nothing until a
// message is whole. greeted_ remembers that the greeting has been answered, so later calls go
// straight to the request.
int SocksHandshake::Parse()
{
    if (!greeted_) {
        if (size_ < 2) return 0;
        if (bytes_[0] != 5) return -1;
        const size_t methods = bytes_[1];
        if (size_ < 2 + methods) return 0;
        // Method 0 means no authentication. When the client does not offer it, the answer 0xFF
        // says that no method is acceptable.
        const bool noAuthentication = std::memchr(bytes_ + 2, 0, methods) != nullptr;
        const BYTE choice[2] = {5, static_cast<BYTE>(noAuthentication ? 0x00 : 0xFF)};
        if (send(fd_, choice, sizeof choice, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof choice)) return -1;
        if (!noAuthentication) return -1;
        greeted_ = true;
        // Moves whatever followed the greeting to the front, so that the request starts at
        // bytes_[0] as the checks below expect.
        std::memmove(bytes_, bytes_ + 2 + methods, size_ - 2 - methods);
        size_ -= 2 + methods;
    }
    // The fifth byte is needed before the length is known: for a name it holds the name's length.
    // A name of 11 characters makes a request of 4 + 1 + 11 + 2 = 18 bytes, an IPv4 address one of
    // 10.
    if (size_ < 5) return 0;
    if (bytes_[0] != 5 || bytes_[2] != 0) return -1;
    size_t need;
    switch (bytes_[3]) {
    case 1: need = 4 + 4 + 2; break;
    case 3: need = 4 + 1 + bytes_[4] + 2; break;
    case 4:
        Reply(0x08);  // address type not supported: the host speaks IPv4
        return -1;
    default: return -1;
    }
    if (size_ < need) return 0;
    if (bytes_[1] != 1) {
        Reply(0x07);  // only CONNECT
        return -1;
    }
    // A client that sends data before the reply breaks the dialogue.
    if (size_ > need) {
        Reply(0x01);
        return -1;
    }
    destination_.sin_family = AF_INET;
    // The port is the last two bytes of either form and already in network order, so it is copied
    // as it stands.
    std::memcpy(&destination_.sin_port, bytes_ + need - 2, 2);
    if (bytes_[3] == 1) {
        std::memcpy(&destination_.sin_addr, bytes_ + 4, 4);
    } else {
        name_.assign(reinterpret_cast<const char*>(bytes_ + 5), bytes_[4]);
        // An empty name_ tells Finish that an address was given, so an empty name cannot be let
        // through. A zero byte would cut the name short in c_str() and resolve a different one.
        if (name_.empty() || name_.find('\0') != std::string::npos) {
            Reply(0x04);
            return -1;
        }
    }
    return 1;
}

void SocksHandshake::Reply(BYTE code)
{
    const BYTE reply[10] = {5, code, 0, 1};
    [[maybe_unused]] const ssize_t n = send(fd_, reply, sizeof reply, MSG_NOSIGNAL);
}

void SocksHandshake::Finish()
{
    core_->Loop().Unwatch(watch_, fd_);
    // Holds the handshake once the map lets go of it. From here Tick no longer finds it, so the
    // deadline covers the dialogue but not the name lookup.
    std::shared_ptr<SocksHandshake> self = shared_from_this();
    listener_->handshakes_.erase(watch_);
    if (name_.empty()) {
        HandOver(destination_);
        return;
    }
    // Names are resolved on a completion thread: the loop never blocks.
    const bool posted = core_->Pool().Post([self] {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (getaddrinfo(self->name_.c_str(), nullptr, &hints, &found) != 0 || !found) {
            self->Reply(0x04);
            return;  // the destructor closes the socket
        }
        sockaddr_in destination = *reinterpret_cast<const sockaddr_in*>(found->ai_addr);
        freeaddrinfo(found);
        // The lookup was given no service, so its result carries no port; the one from the request
        // is put in.
        destination.sin_port = self->destination_.sin_port;
        self->HandOver(destination);
    });
    if (!posted) Reply(0x01);
}

void SocksHandshake::HandOver(const sockaddr_in& destination)
{
    // Leaving -1 behind keeps the destructor from closing a descriptor that has been passed on.
    core_->NewConnection(std::exchange(fd_, -1), peer_, destination, Front::Socks);
}

}  // namespace fwx
