/*
 * One background thread accepts clients and serves each to its end before taking the next. For a
 * connection, a poll loop waits on the client, the origin and an eventfd: bytes read from a socket
 * go into the rules object, and the sink's announcements, kept as bits, tell the loop which
 * direction to pull out and send. The result of each connection is stored under a lock for the
 * test to read. Stopping signals a second eventfd and joins the thread, which must happen before
 * the descriptors are closed.
 */
#include "LiveRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include "Common/Codes/ResultCodes.h"
#include "Interfaces/Rules.h"
#include "Platform/Base/Strings.h"
#include "Platform/Com/Com.h"

namespace rulestest {

namespace {

// Has the failure bit set, yet marks a normal end: towards the server it leads to a half-close,
// towards the client it ends the relay as "graceful".
constexpr HRESULT kGraceful = static_cast<HRESULT>(0x800704CAu);
// No connection of a test lasts longer; a stalled one ends the relay's wait.
constexpr int kIdleMs = 60000;

// The sink: announcements are noted and wake the relay's poll.
class WakeSink final : public IRulvaneEventsEx {
public:
    // Non-blocking, because Take also reads it in rounds where a socket woke the poll and nothing
    // was announced.
    WakeSink() : event_(eventfd(0, EFD_NONBLOCK)) {}
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (!object) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IRulvaneEventsEx) {
            *object = static_cast<IRulvaneEventsEx*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override
    {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    // The bits are set before the eventfd is written, so a poll woken by that write finds them.
    HRESULT stateChangedEx(ULONG, ULONG newState, BSTR) override
    {
        bits_ |= newState & (vstateDataForClient | vstateDataForServer);
        const uint64_t one = 1;
        (void)!write(event_, &one, sizeof one);
        return S_OK;
    }
    int Fd() const { return event_; }
    // Resets the wake-up before taking the bits. In the opposite order, an announcement arriving
    // in between would leave its bits set with its wake-up already consumed; this way the worst
    // case is one extra round with no bits.
    ULONG Take()
    {
        uint64_t count = 0;
        (void)!read(event_, &count, sizeof count);
        return bits_.exchange(0);
    }

private:
    // Private, so that only Release can destroy the sink; the count starts at 1 for whoever
    // created it.
    ~WakeSink() { close(event_); }
    std::atomic<ULONG> refs_{1};
    std::atomic<ULONG> bits_{0};
    int event_;
};

// Loops because send may accept only part of the data. MSG_NOSIGNAL turns a vanished peer into an
// error return instead of a SIGPIPE that would end the test process.
bool SendAll(int fd, const BYTE* data, size_t size)
{
    while (size > 0) {
        const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

}  // namespace

LiveRelay::LiveRelay(int originPort) : originPort_(originPort)
{
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    // The address was bound with port 0, so the port the kernel picked has to be read back.
    getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    listen(listen_, 16);
    stop_ = eventfd(0, 0);
    thread_ = std::thread([this] { Serve(); });
}

LiveRelay::~LiveRelay()
{
    Stop();
    close(listen_);
    close(stop_);
}

void LiveRelay::Stop()
{
    // Makes a second call harmless: a test may stop the relay itself, and the destructor then
    // stops it again.
    if (!thread_.joinable()) return;
    // Serve never reads this eventfd, so it stays signalled while a connection is being relayed
    // and is noticed at the next poll.
    const uint64_t one = 1;
    (void)!write(stop_, &one, sizeof one);
    thread_.join();
}

std::vector<std::string> LiveRelay::Endings()
{
    std::lock_guard<std::mutex> guard(lock_);
    return endings_;
}

void LiveRelay::Serve()
{
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    for (;;) {
        pollfd fds[2] = {{listen_, POLLIN, 0}, {stop_, POLLIN, 0}};
        if (poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN)) break;
        const int client = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) Relay(client);
    }
    CoUninitialize();
}

void LiveRelay::Relay(int client)
{
    // Stays "failure" on every early way out, such as a refused origin, a failed send or a poll
    // timeout; only a result from pull replaces it.
    std::string ending = "failure";
    const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in origin{};
    origin.sin_family = AF_INET;
    origin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    origin.sin_port = htons(static_cast<uint16_t>(originPort_));
    CComPtr<IRulvaneEx> rules;
    auto* sink = new WakeSink();
    const std::u16string serverText = u"127.0.0.1:" + platform::Widen(std::to_string(originPort_));
    if (connect(server, reinterpret_cast<sockaddr*>(&origin), sizeof origin) == 0 &&
        SUCCEEDED(rules.CoCreateInstance(CLSID_RulvaneEx, nullptr, CLSCTX_INPROC_SERVER)) &&
        SUCCEEDED(rules->initEx(protocolHTTP, sink, nullptr, CComBSTR(u"127.0.0.1"), CComBSTR(serverText)))) {
        bool clientReading = true, serverReading = true, serverWriting = true;
        std::vector<BYTE> buffer(16384), out(8192);
        // Pulls one side until it pauses; false when the client's side ended.
        auto pull = [&](DirectionT direction) {
            for (;;) {
                ULONG length = 0;
                const HRESULT hr = rules->nextBlockOutEx(direction, static_cast<ULONG>(out.size()), &length, out.data(),
                                                         nullptr);
                if (hr == RULES_S_DATA) {
                    if (!SendAll(direction == direction2Client ? client : server, out.data(), length)) return false;
                    continue;
                }
                if (hr == RULES_E_NODATA) return true;
                // Only the sending half towards the server is closed; the relay goes on, because
                // the response may still be on its way.
                if (direction == direction2Server && hr == kGraceful) {
                    if (serverWriting) shutdown(server, SHUT_WR);
                    serverWriting = false;
                    return true;
                }
                ending = hr == kGraceful ? "graceful" : hr == RULES_E_CUT ? "cut" : "failure";
                return false;
            }
        };
        for (;;) {
            // poll skips negative descriptors. A side that has ended is masked this way, as it
            // would otherwise report readable at once in every round and make the loop spin.
            pollfd fds[3] = {{sink->Fd(), POLLIN, 0},
                             {clientReading ? client : -1, POLLIN, 0},
                             {serverReading ? server : -1, POLLIN, 0}};
            if (poll(fds, 3, kIdleMs) <= 0) break;
            bool open = true;
            for (int i = 1; i <= 2 && open; ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t got = read(fds[i].fd, buffer.data(), buffer.size());
                // End of stream (0) and a read error (-1) both become size 0, which is passed on
                // as a null block with the last flag set to VARIANT_TRUE.
                const ULONG size = got > 0 ? static_cast<ULONG>(got) : 0;
                const DirectionT direction = i == 1 ? direction2Server : direction2Client;
                if (FAILED(rules->nextBlockInEx(direction, size, size, size ? buffer.data() : nullptr,
                                                size ? VARIANT_FALSE : VARIANT_TRUE)))
                    open = false;
                if (size == 0) (i == 1 ? clientReading : serverReading) = false;
            }
            if (!open) break;
            // Taken after both sides were fed, so data announced during those calls goes out in
            // this same round.
            const ULONG bits = sink->Take();
            if ((bits & vstateDataForServer) && serverWriting && !pull(direction2Server)) break;
            if ((bits & vstateDataForClient) && !pull(direction2Client)) break;
        }
        rules->shutdown();
    }
    if (ending == "cut" || ending == "failure") {
        // An abortive close: the client gets a reset, never a clean end.
        linger reset{1, 0};
        setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    close(client);
    close(server);
    rules.Release();
    sink->Release();
    // The client is closed before its ending is stored, so a test that has just seen its
    // connection end should call Stop, which joins this thread, before reading the endings.
    std::lock_guard<std::mutex> guard(lock_);
    endings_.push_back(ending);
}

}  // namespace rulestest
