#include "Platform/Remote/Connection.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <thread>

#include "Platform/Remote/Endpoint.h"
#include "Platform/Remote/ObjectExporter.h"
#include "Platform/Remote/ThreadPool.h"
#include "Platform/Internal/Posix.h"

namespace platform::remote {
namespace {

std::atomic<uint64_t> g_nextConnectionId{1};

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

}  // namespace

Connection::Connection(int fd, bool outgoing) : fd_(fd), outgoing_(outgoing), id_(g_nextConnectionId++)
{
    peer_ = IdentifyPeer(fd);
}

Connection::~Connection() { ::close(fd_); }

std::shared_ptr<Connection> Connection::Start(int fd, bool outgoing, const std::string& peerEndpoint)
{
    std::shared_ptr<Connection> connection(new Connection(fd, outgoing));
    connection->peerEndpoint_ = peerEndpoint;
    if (outgoing && !connection->sendFrame(FrameType::Hello, 0, HelloPayload())) return nullptr;
    ConnectionTable::Instance().add(connection);
    // The reader thread keeps the connection alive until the socket is done.
    std::thread([connection] { connection->readLoop(); }).detach();
    return connection;
}

std::string Connection::peerEndpoint()
{
    std::lock_guard<std::mutex> guard(lock_);
    return peerEndpoint_;
}

bool Connection::sendFrame(FrameType type, uint64_t callId, const std::vector<uint8_t>& payload)
{
    if (payload.size() > kMaxPayload) return false;
    FrameHeader header{kFrameMagic, kFrameVersion, static_cast<uint16_t>(type),
                       static_cast<uint32_t>(payload.size()), 0, callId};
    std::lock_guard<std::mutex> guard(writeLock_);
    if (!open_) return false;
    return posix::SendAll(fd_, &header, sizeof header) && posix::SendAll(fd_, payload.data(), payload.size());
}

HRESULT Connection::call(uint64_t objectId, REFIID iid, uint32_t method, const std::vector<uint8_t>& arguments,
                         std::vector<uint8_t>& reply, HRESULT& result)
{
    result = S_OK;
    if (arguments.size() > kMaxFramePayload) return HRESULT_FROM_WIN32(RPC_X_BAD_STUB_DATA);
    std::vector<uint8_t> payload(kRequestPrefix + arguments.size());
    std::memcpy(payload.data(), &objectId, 8);
    std::memcpy(payload.data() + 8, &iid, 16);
    std::memcpy(payload.data() + 24, &method, 4);
    if (!arguments.empty()) std::memcpy(payload.data() + kRequestPrefix, arguments.data(), arguments.size());

    Pending pending;
    uint64_t callId = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!open_) return ServerUnavailable();
        callId = nextCall_++;
        pending_[callId] = &pending;
    }
    if (!sendFrame(FrameType::Request, callId, payload)) {
        std::lock_guard<std::mutex> guard(lock_);
        pending_.erase(callId);
        return ServerUnavailable();
    }
    std::unique_lock<std::mutex> guard(lock_);
    replied_.wait(guard, [&] { return pending.done || !open_; });
    pending_.erase(callId);
    if (!pending.done) return ServerUnavailable();
    std::memcpy(&result, pending.reply.data(), sizeof result);
    reply.assign(pending.reply.begin() + sizeof(int32_t), pending.reply.end());
    return S_OK;
}

bool Connection::readFrame(FrameHeader& header, std::vector<uint8_t>& payload, std::string& why)
{
    if (!posix::ReadExact(fd_, &header, sizeof header)) return false;
    if (const char* refused = CheckFrameHeader(header)) {
        why = refused;
        return false;
    }
    payload.resize(header.length);
    if (!posix::ReadExact(fd_, payload.data(), payload.size())) {
        why = "frame cut short";
        return false;
    }
    return true;
}

void Connection::readLoop()
{
    std::string malformed;
    bool first = true;
    for (;;) {
        FrameHeader header{};
        std::vector<uint8_t> payload;
        if (!readFrame(header, payload, malformed)) break;
        const auto type = static_cast<FrameType>(header.type);
        if (type == FrameType::Hello) {
            // Only the first frame of an accepted connection announces its peer.
            uint32_t length = 0;
            if (!first || outgoing_ || payload.size() < 8 ||
                (std::memcpy(&length, payload.data() + 4, 4), length != payload.size() - 8) || length > 255) {
                malformed = "unexpected announcement";
                break;
            }
            {
                std::lock_guard<std::mutex> guard(lock_);
                peerEndpoint_.assign(reinterpret_cast<const char*>(payload.data()) + 8, length);
            }
            ConnectionTable::Instance().add(shared_from_this());
        } else if (type == FrameType::Request) {
            auto self = shared_from_this();
            const uint64_t callId = header.callId;
            ThreadPool::Instance().submit(
                [self, callId, body = std::move(payload)]() mutable { self->handleRequest(callId, std::move(body)); });
        } else {
            std::lock_guard<std::mutex> guard(lock_);
            auto it = pending_.find(header.callId);
            if (it == pending_.end()) {
                malformed = "reply to no call";
                break;
            }
            it->second->reply = std::move(payload);
            it->second->done = true;
            replied_.notify_all();
        }
        first = false;
    }
    lost(malformed);
}

void Connection::handleRequest(uint64_t callId, std::vector<uint8_t> payload)
{
    uint64_t objectId = 0;
    IID iid{};
    uint32_t method = 0;
    std::memcpy(&objectId, payload.data(), 8);
    std::memcpy(&iid, payload.data() + 8, 16);
    std::memcpy(&method, payload.data() + 24, 4);

    Writer out(this);
    HRESULT result = S_OK;
    if (!AccessListAdmits(peer_)) {
        // Refused before anything of the request is decoded.
        if (!refusalReported_.exchange(true)) ReportRefusedCaller(peer_);
        result = E_ACCESSDENIED;
    } else {
        Reader in(payload.data() + kRequestPrefix, payload.size() - kRequestPrefix, this);
        const HRESULT decoded = ObjectExporter::Instance().dispatch(*this, objectId, iid, method, in, out, result);
        if (FAILED(decoded)) {
            // Arguments that do not decode never reach the object: the peer is
            // not speaking this transport, so the connection goes.
            ReportMalformedFrame(peer_, "arguments of a call that do not decode");
            close();
            return;
        }
        if (FAILED(out.status())) {
            result = out.status();
            out.data().clear();
        }
    }
    std::vector<uint8_t> reply(sizeof(int32_t) + out.data().size());
    std::memcpy(reply.data(), &result, sizeof result);
    if (!out.data().empty()) std::memcpy(reply.data() + sizeof result, out.data().data(), out.data().size());
    if (reply.size() > kMaxPayload) {
        reply.resize(sizeof result);
        const HRESULT tooLarge = HRESULT_FROM_WIN32(RPC_X_BAD_STUB_DATA);
        std::memcpy(reply.data(), &tooLarge, sizeof tooLarge);
    }
    sendFrame(FrameType::Reply, callId, reply);
}

void Connection::close()
{
    // Wakes the reader, which does the clean-up once.
    if (open_) ::shutdown(fd_, SHUT_RDWR);
}

void Connection::lost(const std::string& malformed)
{
    if (!malformed.empty()) ReportMalformedFrame(peer_, malformed);
    {
        std::lock_guard<std::mutex> write(writeLock_);
        std::lock_guard<std::mutex> guard(lock_);
        open_ = false;
        replied_.notify_all();
    }
    ::shutdown(fd_, SHUT_RDWR);
    ObjectExporter::Instance().connectionLost(id_);
    ConnectionTable::Instance().remove(this);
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
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (endpoint.empty() || endpoint.size() >= sizeof address.sun_path) {
        hr = HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);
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
        hr = error == EACCES ? E_ACCESSDENIED : HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);
        return nullptr;
    }
    auto connection = Connection::Start(fd, true, endpoint);
    if (!connection) hr = HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);
    return connection;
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
