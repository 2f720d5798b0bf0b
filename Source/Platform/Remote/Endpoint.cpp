#include "Platform/Remote/Endpoint.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "Platform/Internal/Unix.h"
#include "Platform/Remote/Connection.h"
#include "Platform/Remote/EndpointHousekeeping.h"
#include "Platform/Remote/EndpointNames.h"
#include "Platform/Remote/PeerSecurity.h"
#include "Platform/Remote/RemoteLimits.h"

namespace platform::remote {
namespace {

// How long the accept loop waits for a descriptor to come free when it has
// none to spare, before it tries again.
constexpr auto kDescriptorWait = std::chrono::milliseconds(100);

int OpenReserve() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

}  // namespace

void SendRefusal(int fd, HRESULT why)
{
    struct {
        FrameHeader header;
        int32_t why;
    } frame{{kFrameMagic, kFrameVersion, static_cast<uint16_t>(FrameType::Refused), sizeof(int32_t), 0, 0},
            static_cast<int32_t>(why)};
    (void)!::send(fd, &frame, sizeof frame, MSG_DONTWAIT | MSG_NOSIGNAL);
}

Endpoint& Endpoint::Instance()
{
    static Endpoint* endpoint = new Endpoint;
    return *endpoint;
}

std::string Endpoint::path()
{
    std::lock_guard<std::mutex> guard(lock_);
    if (!path_.empty()) return path_;
    bool listenable = false;
    const std::string candidate = NewEndpointName(listenable);
    if (!listenable) {
        path_ = candidate;
        return path_;
    }
    std::string tooLong;
    if (!MachineRootFitsEndpoints(&tooLong)) {
        ReportEndpointTooLong(tooLong);
        return {};
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (candidate.size() >= sizeof address.sun_path) return {};
    // Endpoints of processes that died without removing theirs go first.
    SweepDeadEndpoints(candidate.substr(0, candidate.rfind('/')));
    std::memcpy(address.sun_path, candidate.data(), candidate.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 128) != 0) {
        ::close(fd);
        return {};
    }
    // Connecting needs write permission on the socket; the folder stays ours.
    chmod(candidate.c_str(), 0666);
    RemoveEndpointAtExit(candidate);
    path_ = candidate;
    reserve_ = OpenReserve();
    std::thread([this, fd] { acceptLoop(fd); }).detach();
    return path_;
}

HRESULT Endpoint::admit(const PeerIdentity& peer)
{
    if (!AccessListAdmits(peer)) {
        ReportRefusedCaller(peer);
        return E_ACCESSDENIED;
    }
    std::lock_guard<std::mutex> guard(lock_);
    uint32_t& held = perAccount_[peer.uid];
    if (held >= Limits().connectionsPerAccount) {
        ReportTooManyConnections(peer, held);
        return HRESULT_FROM_WIN32(RPC_S_SERVER_TOO_BUSY);
    }
    ++held;
    return S_OK;
}

void Endpoint::connectionEnded(uint32_t uid)
{
    std::lock_guard<std::mutex> guard(lock_);
    auto it = perAccount_.find(uid);
    if (it != perAccount_.end() && --it->second == 0) perAccount_.erase(it);
    ended_.notify_all();
}

void Endpoint::shedOne(int listener)
{
    // Out of descriptors: the spare one lets the loop take the oldest caller
    // and close it at once (told why), so that the listening socket does not
    // stay readable and the loop does not spin. Without a spare, or with no
    // caller waiting, wait until a connection ends. Only this thread uses the
    // spare, and it holds no lock while it accepts.
    if (reserve_ >= 0) {
        pollfd waiting{listener, POLLIN, 0};
        if (poll(&waiting, 1, 0) == 1) {
            ::close(reserve_);
            reserve_ = -1;
            const int excess = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (excess >= 0) {
                SendRefusal(excess, HRESULT_FROM_WIN32(RPC_S_SERVER_TOO_BUSY));
                ::close(excess);
            }
            reserve_ = OpenReserve();
            if (reserve_ >= 0) return;
        }
    }
    std::unique_lock<std::mutex> guard(lock_);
    ended_.wait_for(guard, kDescriptorWait);
    guard.unlock();
    if (reserve_ < 0) reserve_ = OpenReserve();
}

void Endpoint::acceptLoop(int listener)
{
    for (;;) {
        const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                shedOne(listener);
                continue;
            }
            return;
        }
        const PeerIdentity peer = IdentifyPeer(client);
        const HRESULT admitted = admit(peer);
        if (FAILED(admitted)) {
            SendRefusal(client, admitted);
            ::close(client);
            continue;
        }
        if (!Connection::Accept(client, peer)) connectionEnded(peer.uid);
    }
}

}  // namespace platform::remote
