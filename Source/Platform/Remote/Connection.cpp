#include "Platform/Remote/Connection.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "Platform/Internal/Posix.h"
#include "Platform/Remote/Endpoint.h"
#include "Platform/Remote/EndpointNames.h"
#include "Platform/Remote/ObjectExporter.h"
#include "Platform/Remote/RemoteLimits.h"
#include "Platform/Remote/ThreadPool.h"

namespace platform::remote {
namespace {

std::atomic<uint64_t> g_nextConnectionId{1};
std::atomic<uint64_t> g_callsSent{0};
std::atomic<uint64_t> g_callsReceived{0};

// The connection whose request this thread is running, if any.
thread_local const Connection* t_serving = nullptr;

// A frame's buffer starts this small and at most doubles with what arrived.
constexpr size_t kFirstChunk = 64 * 1024;

HRESULT ServerUnavailable() { return HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE); }

std::vector<uint8_t> HelloPayload()
{
    const std::string endpoint = Endpoint::Instance().path();
    std::vector<uint8_t> payload(8 + endpoint.size());
    const uint32_t pid = static_cast<uint32_t>(getpid());
    const uint32_t length = static_cast<uint32_t>(endpoint.size());
    std::memcpy(payload.data(), &pid, 4);
    std::memcpy(payload.data() + 4, &length, 4);
    std::memcpy(payload.data() + 8, endpoint.data(), endpoint.size());
    return payload;
}

// The process at `fd` is the one `endpoint` names.
bool ClaimHolds(const std::string& endpoint, const PeerIdentity& peer)
{
    uint32_t uid = 0, pid = 0;
    bool listenable = false;
    return peer.known && ParseEndpointName(endpoint, uid, pid, listenable) && uid == peer.uid && pid == peer.pid;
}

}  // namespace

Connection::Connection(int fd, bool outgoing, const PeerIdentity& peer, bool admitted)
    : fd_(fd), outgoing_(outgoing), id_(g_nextConnectionId++), peer_(peer), admitted_(admitted)
{
}

Connection::~Connection()
{
    if (fd_ >= 0) ::close(fd_);
    if (!outgoing_) Endpoint::Instance().connectionEnded(peer_.uid);
}

std::shared_ptr<Connection> Connection::Connect(const std::string& endpoint, HRESULT& hr)
{
    hr = S_OK;
    uint32_t uid = 0, pid = 0;
    bool listenable = false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (!ParseEndpointName(endpoint, uid, pid, listenable) || !listenable ||
        endpoint.size() >= sizeof address.sun_path) {
        hr = ServerUnavailable();
        return nullptr;
    }
    std::memcpy(address.sun_path, endpoint.data(), endpoint.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        hr = HRESULT_FROM_WIN32(platform::Win32FromErrno(errno));
        return nullptr;
    }
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(fd);
        hr = error == EACCES ? E_ACCESSDENIED : ServerUnavailable();
        return nullptr;
    }
    const PeerIdentity peer = IdentifyPeer(fd);
    if (!ClaimHolds(endpoint, peer)) {
        // Not a byte for a process that is not the one the name vouches for.
        ReportWrongServer(peer, endpoint);
        ::close(fd);
        hr = CO_E_WRONG_SERVER_IDENTITY;
        return nullptr;
    }
    std::shared_ptr<Connection> connection(new Connection(fd, true, peer, AccessListAdmits(peer)));
    connection->peerEndpoint_ = endpoint;
    if (!connection->sendFrame(FrameType::Hello, 0, HelloPayload())) {
        hr = ServerUnavailable();
        return nullptr;
    }
    connection->start();
    return connection;
}

std::shared_ptr<Connection> Connection::Accept(int fd, const PeerIdentity& peer)
{
    std::shared_ptr<Connection> connection(new Connection(fd, false, peer, true));
    connection->start();
    return connection;
}

void Connection::start()
{
    ConnectionTable::Instance().add(shared_from_this());
    // The reading keeps the connection alive until the socket is done.
    ThreadPool::Instance().submitReader([self = shared_from_this()] { self->readLoop(); });
}

std::string Connection::peerEndpoint()
{
    std::lock_guard<std::mutex> guard(lock_);
    return peerEndpoint_;
}

bool Connection::sendFrame(FrameType type, uint64_t callId, const std::vector<uint8_t>& payload)
{
    const FramePart part{payload.data(), payload.size()};
    return sendFrame(type, callId, &part, 1);
}

bool Connection::sendFrame(FrameType type, uint64_t callId, const FramePart* parts, size_t count)
{
    std::lock_guard<std::mutex> guard(writeLock_);
    if (!open_) return false;
    return SendFrame(fd_, type, callId, parts, count);
}

HRESULT Connection::failure()
{
    std::lock_guard<std::mutex> guard(lock_);
    return FAILED(refusal_) ? refusal_ : ServerUnavailable();
}

HRESULT Connection::call(uint64_t objectId, REFIID iid, uint32_t method, const std::vector<uint8_t>& arguments,
                         std::vector<uint8_t>& reply, HRESULT& result)
{
    result = S_OK;
    if (arguments.size() > kMaxFramePayload) return HRESULT_FROM_WIN32(RPC_X_BAD_STUB_DATA);
    // The arguments go out where they lie, behind the object and the method.
    uint8_t prefix[kRequestPrefix];
    std::memcpy(prefix, &objectId, 8);
    std::memcpy(prefix + 8, &iid, 16);
    std::memcpy(prefix + 24, &method, 4);
    const FramePart parts[] = {{prefix, sizeof prefix}, {arguments.data(), arguments.size()}};

    Pending pending;
    uint64_t callId = 0;
    // A request of this connection calling back: its place is not needed
    // while it waits, and the reply it waits for may queue behind others.
    const bool nested = t_serving == this;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!open_) return FAILED(refusal_) ? refusal_ : ServerUnavailable();
        callId = nextCall_++;
        pending_[callId] = &pending;
        if (nested) {
            --inFlight_;
            share_.notify_all();
        }
    }
    const bool sent = sendFrame(FrameType::Request, callId, parts, 2);
    g_callsSent.fetch_add(1, std::memory_order_relaxed);
    if (!sent) close();
    std::unique_lock<std::mutex> guard(lock_);
    // A server that refused us closes at once; its reason arrives before the end.
    replied_.wait(guard, [&] { return pending.done || !open_; });
    pending_.erase(callId);
    if (nested) ++inFlight_;
    if (!sent || !pending.done) return FAILED(refusal_) ? refusal_ : ServerUnavailable();
    std::memcpy(&result, pending.reply.data(), sizeof result);
    reply.assign(pending.reply.begin() + sizeof(int32_t), pending.reply.end());
    return S_OK;
}

void Connection::post(uint64_t objectId, REFIID iid, uint32_t method, const std::vector<uint8_t>& arguments)
{
    if (arguments.size() > kMaxFramePayload) return;
    uint8_t prefix[kRequestPrefix];
    std::memcpy(prefix, &objectId, 8);
    std::memcpy(prefix + 8, &iid, 16);
    std::memcpy(prefix + 24, &method, 4);
    const FramePart parts[] = {{prefix, sizeof prefix}, {arguments.data(), arguments.size()}};
    g_callsSent.fetch_add(1, std::memory_order_relaxed);
    if (!sendFrame(FrameType::Request, 0, parts, 2)) close();
}

bool Connection::readFrame(FrameHeader& header, std::vector<uint8_t>& payload, std::string& why)
{
    if (!posix::ReadExact(fd_, &header, sizeof header)) return false;
    if (const char* refused = CheckFrameHeader(header)) {
        why = refused;
        return false;
    }
    // The buffer grows with the bytes that arrive, never from the length the
    // header claims: a peer that announces the largest frame and sends
    // little holds little.
    payload.clear();
    size_t done = 0;
    while (done < header.length) {
        const size_t step = std::min<size_t>(header.length - done, std::max(kFirstChunk, done));
        payload.resize(done + step);
        if (!posix::ReadExact(fd_, payload.data() + done, step)) {
            why = "frame cut short";
            return false;
        }
        done += step;
    }
    return true;
}

bool Connection::takeAnnouncement(const std::vector<uint8_t>& payload)
{
    uint32_t pid = 0, length = 0;
    if (payload.size() < 8) return false;
    std::memcpy(&pid, payload.data(), 4);
    std::memcpy(&length, payload.data() + 4, 4);
    if (length != payload.size() - 8 || length > 255 || pid != peer_.pid) return false;
    const std::string endpoint(reinterpret_cast<const char*>(payload.data()) + 8, length);
    // A peer speaks only for itself: an endpoint it names must be its own.
    if (!endpoint.empty() && !ClaimHolds(endpoint, peer_)) return false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        peerEndpoint_ = endpoint;
    }
    ConnectionTable::Instance().add(shared_from_this());
    return true;
}

void Connection::waitForShare()
{
    const RemoteLimits& limits = Limits();
    std::unique_lock<std::mutex> guard(lock_);
    share_.wait(guard, [&] {
        return !open_ || closing_ || (inFlight_ < limits.callsPerConnection && heldBytes_ < limits.connectionMemory);
    });
}

void Connection::readLoop()
{
    std::string malformed;
    for (;;) {
        const bool first = !announced_;
        waitForShare();
        FrameHeader header{};
        std::vector<uint8_t> payload;
        if (!readFrame(header, payload, malformed)) break;
        const auto type = static_cast<FrameType>(header.type);
        if (type == FrameType::Hello) {
            if (outgoing_ || !first || !takeAnnouncement(payload)) {
                malformed = "an announcement that is not the peer's own, or not first";
                break;
            }
        } else if (!outgoing_ && first) {
            malformed = "no announcement first";
            break;
        } else if (type == FrameType::Refused) {
            if (!outgoing_) {
                malformed = "a refusal from a caller";
                break;
            }
            int32_t why = 0;
            std::memcpy(&why, payload.data(), sizeof why);
            std::lock_guard<std::mutex> guard(lock_);
            refusal_ = FAILED(why) ? why : E_ACCESSDENIED;
            break;
        } else if (type == FrameType::Request) {
            g_callsReceived.fetch_add(1, std::memory_order_relaxed);
            {
                std::lock_guard<std::mutex> guard(lock_);
                ++inFlight_;
                heldBytes_ += payload.size();
            }
            // The call runs here, on the thread that read it, without waking
            // another on its way; a thread of the pool reads on meanwhile, so
            // that a call that calls back finds its reply read.
            announced_ = true;
            ThreadPool::Instance().submitReader([self = shared_from_this()] { self->readLoop(); });
            const size_t bytes = payload.size();
            handleRequest(header.callId, std::move(payload));
            requestEnded(bytes);
            return;
        } else {
            std::lock_guard<std::mutex> guard(lock_);
            auto it = pending_.find(header.callId);
            if (it == pending_.end() || it->second->done) {
                malformed = "reply to no call";
                break;
            }
            it->second->reply = std::move(payload);
            it->second->done = true;
            replied_.notify_all();
        }
        announced_ = true;
    }
    lost(malformed);
}

void Connection::requestEnded(size_t bytes)
{
    std::lock_guard<std::mutex> guard(lock_);
    --inFlight_;
    heldBytes_ -= bytes;
    share_.notify_all();
}

void Connection::handleRequest(uint64_t callId, std::vector<uint8_t> payload)
{
    uint64_t objectId = 0;
    IID iid{};
    uint32_t method = 0;
    std::memcpy(&objectId, payload.data(), 8);
    std::memcpy(&iid, payload.data() + 8, 16);
    std::memcpy(&method, payload.data() + 24, 4);

    const Connection* const outer = t_serving;
    t_serving = this;
    Writer out(this);
    HRESULT result = S_OK;
    if (!admitted_) {
        // A callback from a server this process's access list does not admit:
        // refused before anything of the request is decoded.
        if (!refusalReported_.exchange(true)) ReportRefusedCaller(peer_);
        result = E_ACCESSDENIED;
    } else {
        Reader in(payload.data() + kRequestPrefix, payload.size() - kRequestPrefix, this);
        const HRESULT decoded = ObjectExporter::Instance().dispatch(*this, objectId, iid, method, in, out, result);
        if (FAILED(decoded)) {
            // Arguments that do not decode never reach the object: the peer is
            // not speaking this transport, so the connection goes.
            t_serving = outer;
            ReportMalformedFrame(peer_, "arguments of a call that do not decode");
            close();
            return;
        }
        if (FAILED(out.status())) {
            result = out.status();
            out.data().clear();
        }
    }
    t_serving = outer;
    if (sizeof(int32_t) + out.data().size() > kMaxPayload) {
        result = HRESULT_FROM_WIN32(RPC_X_BAD_STUB_DATA);
        out.data().clear();
    }
    // A request posted without a call id wants no reply.
    if (callId == 0) return;
    const FramePart parts[] = {{&result, sizeof result}, {out.data().data(), out.data().size()}};
    sendFrame(FrameType::Reply, callId, parts, 2);
}

void Connection::close()
{
    // Wakes the reader, also one that waits for its peer's calls to end,
    // which does the clean-up once.
    {
        std::lock_guard<std::mutex> descriptor(fdLock_);
        if (fd_ < 0) return;
        ::shutdown(fd_, SHUT_RDWR);
    }
    std::lock_guard<std::mutex> guard(lock_);
    closing_ = true;
    share_.notify_all();
}

void Connection::lost(const std::string& malformed)
{
    if (!malformed.empty()) ReportMalformedFrame(peer_, malformed);
    // Wakes a sender blocked on a peer that does not read, then closes the
    // socket at once: proxies of the peer's objects that this process still
    // holds keep the connection object, never its descriptor.
    ::shutdown(fd_, SHUT_RDWR);
    {
        std::lock_guard<std::mutex> write(writeLock_);
        std::lock_guard<std::mutex> guard(lock_);
        open_ = false;
        replied_.notify_all();
        share_.notify_all();
    }
    {
        std::lock_guard<std::mutex> descriptor(fdLock_);
        ::close(fd_);
        fd_ = -1;
    }
    ObjectExporter::Instance().connectionLost(id_);
    ConnectionTable::Instance().remove(this);
}

CallTally CallCounts()
{
    return {g_callsSent.load(std::memory_order_relaxed), g_callsReceived.load(std::memory_order_relaxed)};
}

ConnectionTable& ConnectionTable::Instance()
{
    static ConnectionTable* table = new ConnectionTable;
    return *table;
}

std::shared_ptr<Connection> ConnectionTable::get(const std::string& endpoint, HRESULT& hr)
{
    hr = S_OK;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = byEndpoint_.find(endpoint);
        if (it != byEndpoint_.end()) {
            if (auto connection = it->second.lock(); connection && connection->isOpen()) return connection;
        }
    }
    return Connection::Connect(endpoint, hr);
}

void ConnectionTable::add(const std::shared_ptr<Connection>& connection)
{
    std::lock_guard<std::mutex> guard(lock_);
    open_[connection.get()] = connection;
    const std::string endpoint = connection->peerEndpoint();
    if (endpoint.empty()) return;
    std::shared_ptr<Connection> current;
    if (auto it = byEndpoint_.find(endpoint); it != byEndpoint_.end()) current = it->second.lock();
    if (!current || !current->isOpen()) byEndpoint_[endpoint] = connection;
}

void ConnectionTable::remove(const Connection* connection)
{
    std::shared_ptr<Connection> last;
    std::lock_guard<std::mutex> guard(lock_);
    for (auto it = byEndpoint_.begin(); it != byEndpoint_.end();) {
        auto held = it->second.lock();
        if (!held || held.get() == connection) {
            it = byEndpoint_.erase(it);
        } else {
            ++it;
        }
    }
    auto it = open_.find(connection);
    if (it != open_.end()) {
        last = std::move(it->second);
        open_.erase(it);
    }
}

size_t ConnectionTable::count()
{
    std::lock_guard<std::mutex> guard(lock_);
    return open_.size();
}

}  // namespace platform::remote
