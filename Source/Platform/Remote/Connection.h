// One socket between two processes, used in both directions: either side
// sends requests; a thread of the pool reads frames, completes the caller
// waiting for each reply and runs each request itself, having handed the
// reading on to another thread of the pool first. Losing it
// fails the calls in flight (RPC_S_SERVER_UNAVAILABLE, or the server's
// refusal) and releases every reference the peer held on this process's
// objects.
//
// What a peer may hold is bounded: its calls in flight and the bytes of its
// requests queued or running. Past either bound the reader stops reading
// the socket until calls end, so a peer that sends without reading its
// replies stalls only itself. A call that a running request makes back on
// its own connection gives its place up while it waits, so callbacks never
// wait for the bound they are part of.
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
    // Connects to `endpoint` and checks that the process there is the one
    // the name claims (SO_PEERCRED), else closes it before sending anything
    // (CO_E_WRONG_SERVER_IDENTITY, recorded); announces this process.
    static std::shared_ptr<Connection> Connect(const std::string& endpoint, HRESULT& hr);
    // Takes a socket accepted from an admitted peer.
    static std::shared_ptr<Connection> Accept(int fd, const PeerIdentity& peer);
    ~Connection();

    // Sends a request and waits for its reply. The result is the transport's
    // failure or S_OK; the method's HRESULT comes in `result`.
    HRESULT call(uint64_t objectId, REFIID iid, uint32_t method, const std::vector<uint8_t>& arguments,
                 std::vector<uint8_t>& reply, HRESULT& result);
    // Sends a request that wants no reply (call id 0), such as a release:
    // the sender goes on at once, and nothing comes back, not even a failure.
    void post(uint64_t objectId, REFIID iid, uint32_t method, const std::vector<uint8_t>& arguments);
    void close();
    bool isOpen() const { return open_.load(); }
    uint64_t id() const { return id_; }
    std::string peerEndpoint();
    const PeerIdentity& peer() const { return peer_; }

private:
    Connection(int fd, bool outgoing, const PeerIdentity& peer, bool admitted);
    void start();
    // Reads frames until one is a request, which it runs itself once another
    // thread of the pool has taken the reading over.
    void readLoop();
    bool readFrame(FrameHeader& header, std::vector<uint8_t>& payload, std::string& why);
    bool takeAnnouncement(const std::vector<uint8_t>& payload);
    void waitForShare();
    void handleRequest(uint64_t callId, std::vector<uint8_t> payload);
    void requestEnded(size_t bytes);
    bool sendFrame(FrameType type, uint64_t callId, const std::vector<uint8_t>& payload);
    bool sendFrame(FrameType type, uint64_t callId, const FramePart* parts, size_t count);
    void lost(const std::string& malformed);
    HRESULT failure();

    struct Pending {
        bool done = false;
        std::vector<uint8_t> reply;
    };

    int fd_;
    const bool outgoing_;
    const uint64_t id_;
    const PeerIdentity peer_;
    // Whether this process's access list admits the peer's calls: checked at
    // accept for incoming connections, once at connect for callbacks.
    const bool admitted_;
    std::atomic<bool> open_{true};
    std::atomic<bool> refusalReported_{false};
    std::mutex fdLock_;     // fd_ itself: closed once the reader is done
    std::mutex writeLock_;  // one frame at a time
    std::mutex lock_;
    std::condition_variable replied_;
    std::condition_variable share_;  // the reader waits here for calls to end
    std::map<uint64_t, Pending*> pending_;
    uint64_t nextCall_ = 1;
    bool announced_ = false;  // the reader's: the first frame has been read
    uint32_t inFlight_ = 0;   // the peer's calls running here
    size_t heldBytes_ = 0;    // their request bytes
    HRESULT refusal_ = S_OK;  // the server's reason, when it refused us
    bool closing_ = false;
    std::string peerEndpoint_;
};

// The connections of this process by the peer's endpoint: one per peer,
// whichever side opened it.
class ConnectionTable {
public:
    static ConnectionTable& Instance();
    // The open connection to `endpoint`, connecting when there is none; null
    // with the failure in `hr` when nobody (or the wrong process) listens there.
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
