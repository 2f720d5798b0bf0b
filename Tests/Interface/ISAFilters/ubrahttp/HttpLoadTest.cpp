// A bounded load through the firewall host and the HTTP filter: many
// concurrent clean downloads through the SOCKS5 front (every byte checked),
// while one client reads a large body slowly; the host's buffers must stay
// bounded by the connections, not by the bytes waiting for the slow reader.
#include <gtest/gtest.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "Fakes/FakeRulvaneEx.h"
#include "HttpPeers.h"
#include "Interfaces/HttpFilter.h"
#include "Platform/Fwx/FirewallCore.h"
#include "Platform/Fwx/FwxLive.h"
#include "TestRoot.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr int kClients = 200;  // lighter under the sanitizers
#else
constexpr int kClients = 1000;
#endif
// For the whole run, not for each client.
constexpr auto kTimeLimit = std::chrono::seconds(90);

// One client: SOCKS5 greeting and CONNECT in one write, then the request,
// then everything until the server closes.
struct Client {
    // The socket does not block, so what is left to send and what has come in are kept here
    // between events.
    int fd = -1;
    enum Phase { Connecting, SocksReply, Reading, Done, Failed } phase = Connecting;
    // Bytes not sent yet; a partial send removes only what went out.
    std::string out;
    std::string request;  // sent once the SOCKS replies are in
    size_t reply = 0;
    // Everything received, with the 12 bytes of SOCKS replies in front of the response.
    std::string body;
    bool slow = false;
};

// Runs the real host with the registered filter library and a real nginx as the origin; only the
// rules object is a fake.
class HttpLoad : public testsupport::PlatformTest {
protected:
    void SetUp() override
    {
        if (!httppeers::HaveProgram("nginx")) GTEST_SKIP() << "nginx is missing (Debian package nginx-light)";
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        www_ = root_ / "www";
        testsupport::RunCommand("mkdir -p " + www_);
        std::string output;
        // Registers the filter's library, so that the host can create CLSID_HttpFilter by its
        // class id. It has to come before the host starts.
        ASSERT_EQ(0, testsupport::RunCommand(testsupport::ProgramPath("platform") + " regsvr " +
                                                 testsupport::LibraryPath("libubrahttp.so") + " 2>&1",
                                             &output));
        rules_ = std::make_unique<fakes::RegisteredRules>();
        std::string error;
        ASSERT_TRUE(nginx_.Start(root_ / "nginx", www_, &error)) << error;
        fwx::FirewallSettings settings;
        // The port stays 0, so the system picks a free one; Fronts gives the real address after
        // Start.
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        settings.socks = any;
        // nginx does not listen on port 80 here, so the host is told which port counts as HTTP.
        settings.httpPorts = {static_cast<uint16_t>(nginx_.Port())};
        settings.filters = {CLSID_HttpFilter};
        host_ = std::make_unique<fwx::FirewallCore>(settings);
        ASSERT_EQ(S_OK, host_->Start(&error)) << error;
        socks_ = host_->Fronts()[0].second;
    }
    void TearDown() override
    {
        // The host may be missing if SetUp ended early. It stops first, while the rules and COM
        // that its connections use are still there.
        if (host_) host_->Stop();
        host_.reset();
        rules_.reset();
        CoUninitialize();
    }

    // Starts the connection and prepares the bytes, but sends nothing; the event loop of the test
    // does that once the socket is writable.
    bool Open(Client& client, const std::string& path)
    {
        client.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        // Set before connect, because the receive window is negotiated in the handshake. A small
        // buffer keeps the kernel from swallowing much of the large body, so the pressure reaches
        // the host.
        if (client.slow) {
            const int small = 16384;
            setsockopt(client.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        }
        if (connect(client.fd, reinterpret_cast<const sockaddr*>(&socks_), sizeof socks_) != 0 && errno != EINPROGRESS)
            return false;
        sockaddr_in origin{};
        origin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        origin.sin_port = htons(static_cast<uint16_t>(nginx_.Port()));
        // Three bytes of greeting and the first four of CONNECT. The length is given because the
        // text contains zero bytes, where a C string would end. Address and port add 6, so 13
        // bytes go out in one write.
        client.out.assign("\x05\x01\x00\x05\x01\x00\x01", 7);
        client.out.append(reinterpret_cast<const char*>(&origin.sin_addr), 4);
        client.out.append(reinterpret_cast<const char*>(&origin.sin_port), 2);
        // With "Connection: close" the end of the response is the end of the stream, and the
        // client needs no length to know when it is done.
        client.request = "GET " + path + " HTTP/1.1\r\nHost: origin\r\nConnection: close\r\n\r\n";
        return true;
    }

    std::string www_;
    std::unique_ptr<fakes::RegisteredRules> rules_;
    httppeers::Nginx nginx_;
    std::unique_ptr<fwx::FirewallCore> host_;
    sockaddr_in socks_{};
};

TEST_F(HttpLoad, ConcurrentDownloadsArriveWholeAndASlowReaderHoldsNoHostMemory)
{
    httppeers::WriteRandom(www_ + "/small", 65536, 1);
    httppeers::WriteRandom(www_ + "/large", 20u << 20, 2);
    const std::string small = testsupport::ReadFile(www_ + "/small");
    const std::string large = testsupport::ReadFile(www_ + "/large");
    std::vector<Client> clients(kClients + 1);
    clients.back().slow = true;
    const int poller = epoll_create1(EPOLL_CLOEXEC);
    for (size_t i = 0; i < clients.size(); ++i) {
        ASSERT_TRUE(Open(clients[i], clients[i].slow ? "/large" : "/small"));
        epoll_event event{};
        // Level-triggered: bytes left in a socket are reported again by the next wait, so one recv
        // per event is enough.
        event.events = EPOLLIN | EPOLLOUT;
        event.data.u64 = i;
        epoll_ctl(poller, EPOLL_CTL_ADD, clients[i].fd, &event);
    }
    const auto deadline = std::chrono::steady_clock::now() + kTimeLimit;
    size_t finished = 0;
    // Checked at the end against six buffers per connection: 6006 for 1001 clients.
    long mostBuffers = 0;      // while all the clients run
    long mostWhileSlow = 0;    // while only the slow reader is left
    char buffer[65536];
    epoll_event events[256];
    while (finished < clients.size() && std::chrono::steady_clock::now() < deadline) {
        // The 100 ms limit keeps the buffer samples and the deadline check going even when no
        // socket has news.
        const int count = epoll_wait(poller, events, 256, 100);
        mostBuffers = std::max(mostBuffers, fwx::Live().buffers.load());
        // A client may see its end before the host has dropped the connection. Waiting for a count
        // of 1 keeps the buffers of the others out of this figure.
        if (finished == clients.size() - 1 && host_->ConnectionCount() == 1)
            mostWhileSlow = std::max(mostWhileSlow, fwx::Live().buffers.load());
        for (int e = 0; e < count; ++e) {
            Client& client = clients[events[e].data.u64];
            if (client.phase == Client::Done || client.phase == Client::Failed) continue;
            if (!client.out.empty() && (events[e].events & EPOLLOUT)) {
                const ssize_t n = send(client.fd, client.out.data(), client.out.size(), MSG_NOSIGNAL);
                if (n > 0) client.out.erase(0, static_cast<size_t>(n));
            }
            if (!(events[e].events & (EPOLLIN | EPOLLHUP | EPOLLERR))) continue;
            // The slow reader takes a little at a time, after the others.
            const size_t want = client.slow && finished < clients.size() - 1 ? 4096 : sizeof buffer;
            const ssize_t n = recv(client.fd, buffer, want, 0);
            if (n > 0) {
                client.body.append(buffer, static_cast<size_t>(n));
                // 12 bytes are both SOCKS replies (2 + 10), so the tunnel is open. What a partial
                // send leaves in out goes with a later EPOLLOUT.
                if (!client.request.empty() && client.body.size() >= 12) {
                    client.out = std::move(client.request);
                    // A moved-from string may hold anything; clearing it makes sure that the
                    // request is sent only once.
                    client.request.clear();
                    const ssize_t sent = send(client.fd, client.out.data(), client.out.size(), MSG_NOSIGNAL);
                    if (sent > 0) client.out.erase(0, static_cast<size_t>(sent));
                }
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            client.phase = n == 0 ? Client::Done : Client::Failed;
            epoll_ctl(poller, EPOLL_CTL_DEL, client.fd, nullptr);
            close(client.fd);
            ++finished;
        }
    }
    close(poller);
    ASSERT_EQ(clients.size(), finished) << "not every download ended in time";
    int whole = 0;
    for (const Client& client : clients) {
        // The SOCKS replies (2 + 10 bytes), the response head, the body.
        const size_t head = client.body.find("\r\n\r\n");
        const std::string& expected = client.slow ? large : small;
        // The rest after the blank line must equal the file exactly, so a missing, changed or
        // extra byte fails the client.
        if (client.phase == Client::Done && head != std::string::npos && client.body.size() > 12 &&
            client.body.compare(head + 4, std::string::npos, expected) == 0)
            ++whole;
    }
    EXPECT_EQ(static_cast<int>(clients.size()), whole);
    // A few per connection (a read pending on each side, a send in flight, a
    // completion on its way), whatever the bytes waiting for the slow reader.
    EXPECT_LE(mostBuffers, 6L * (kClients + 1)) << "most live buffers";
    // 20 MB is 20971520 bytes, or 1280 buffers of 16384. A limit of 32 fails if even a small part
    // of the body piles up in the host.
    EXPECT_LE(mostWhileSlow, 32L) << "live buffers with the slow reader alone (20 MB would be 1280)";
    EXPECT_LT(0, mostWhileSlow) << "the slow reader was never alone";
    // Stopped here so that the count can be checked with no connection left. TearDown calls Stop
    // again, which therefore has to bear a second call.
    host_->Stop();
    EXPECT_EQ(0, fwx::Live().buffers.load());
}

}  // namespace
