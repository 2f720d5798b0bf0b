// One front of the firewall: a listening socket on the event loop. Each
// accepted client is handed to the host with its destination: the fixed one
// of a forward, the original destination of a redirected connection, or the
// one a SOCKS5 client asks for (after its handshake, RFC 1928, without
// authentication, CONNECT only).
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "Platform/Fwx/FwxConnection.h"

namespace fwx {

class FirewallCore;
class SocksHandshake;

class Listener {
public:
    static std::unique_ptr<Listener> Open(FirewallCore* core, Front front, const sockaddr_in& at,
                                          const sockaddr_in* forwardTo, std::string* error);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Stops accepting; handshakes still running are dropped.
    void Close();
    // On the loop thread: drops handshakes past their time.
    void Tick(std::chrono::steady_clock::time_point now);
    const sockaddr_in& Address() const { return address_; }
    Front Kind() const { return front_; }

private:
    Listener() = default;
    void OnAccept();
    void Accepted(int fd, const sockaddr_in& peer);

    FirewallCore* core_ = nullptr;
    Front front_ = Front::Forward;
    sockaddr_in address_{};
    sockaddr_in forwardTo_{};
    int fd_ = -1;
    uint64_t watch_ = 0;
    // Handshakes in progress, by their watch; only the loop thread uses them.
    std::map<uint64_t, std::shared_ptr<SocksHandshake>> handshakes_;
    friend class SocksHandshake;
};

// The SOCKS5 dialogue with one client, on the loop thread.
class SocksHandshake : public std::enable_shared_from_this<SocksHandshake> {
public:
    SocksHandshake(FirewallCore* core, Listener* listener, int fd, const sockaddr_in& peer);
    ~SocksHandshake();
    bool Start();
    std::chrono::steady_clock::time_point Deadline() const { return deadline_; }
    void Drop();

    // The longest a client may take for its handshake.
    static constexpr auto kTimeLimit = std::chrono::seconds(10);

private:
    void OnReadable();
    // 1: complete, 0: more bytes needed, -1: refused (reply sent where one is due).
    int Parse();
    void Reply(BYTE code);
    void Finish();
    void HandOver(const sockaddr_in& destination);

    FirewallCore* core_;
    Listener* listener_;
    int fd_;
    sockaddr_in peer_;
    uint64_t watch_ = 0;
    std::chrono::steady_clock::time_point deadline_;
    BYTE bytes_[600];
    size_t size_ = 0;
    bool greeted_ = false;
    sockaddr_in destination_{};
    std::string name_;  // a destination given by name
    friend class Listener;
};

}  // namespace fwx
