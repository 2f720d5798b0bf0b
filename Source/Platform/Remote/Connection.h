// One socket between two processes, used in both directions: either side
// sends requests, a reader thread takes frames in, hands requests to the
// thread pool and completes the caller waiting for each reply. Losing it
// fails the calls in flight (RPC_S_SERVER_UNAVAILABLE) and releases every
// reference the peer held on this process's objects.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Remote/Frame.h"
#include "Platform/Remote/PeerSecurity.h"

namespace platform::remote {

class Connection : public std::enable_shared_from_this<Connection> {
public:
    // Takes the socket. An outgoing connection announces this process's
    // endpoint; an accepted one learns the peer's from that announcement.
    static std::shared_ptr<Connection> Start(int fd, bool outgoing, const std::string& peerEndpoint);
    ~Connection();

    // Sends a request and waits for its reply. The result is the transport's
    // failure or S_OK; the method's HRESULT comes in `result`.
    HRESULT call(uint64_t objectId, REFIID iid, uint32_t method, const std::vector<uint8_t>& arguments,
                 std::vector<uint8_t>& reply, HRESULT& result);
    void close();
    bool isOpen() const { return open_.load(); }
    uint64_t id() const { return id_; }
    std::string peerEndpoint();
    const PeerIdentity& peer() const { return peer_; }

private:
    Connection(int fd, bool outgoing);
    void readLoop();
    bool readFrame(FrameHeader& header, std::vector<uint8_t>& payload, std::string& why);
    void handleRequest(uint64_t callId, std::vector<uint8_t> payload);
    bool sendFrame(FrameType type, uint64_t callId, const std::vector<uint8_t>& payload);
    void lost(const std::string& malformed);

    struct Pending {
        bool done = false;
        std::vector<uint8_t> reply;
    };

    int fd_;
    const bool outgoing_;
    const uint64_t id_;
    PeerIdentity peer_;
    std::atomic<bool> open_{true};
    std::atomic<bool> refusalReported_{false};
    std::mutex writeLock_;
    std::mutex lock_;
    std::condition_variable replied_;
    std::map<uint64_t, Pending*> pending_;
    uint64_t nextCall_ = 1;
    std::string peerEndpoint_;
};

// The connections of this process by the peer's endpoint: one per peer,
// whichever side opened it.
class ConnectionTable {
public:
    static ConnectionTable& Instance();
    // The open connection to `endpoint`, connecting when there is none; null
    // with the failure in `hr` when nobody listens there.
    std::shared_ptr<Connection> get(const std::string& endpoint, HRESULT& hr);
    void add(const std::shared_ptr<Connection>& connection);
    void remove(const Connection* connection);
    size_t count();

private:
    std::mutex lock_;
    std::map<std::string, std::weak_ptr<Connection>> byEndpoint_;
    std::map<const Connection*, std::shared_ptr<Connection>> open_;
};

}  // namespace platform::remote
