// The firewall host against scripted filters and loopback peers: every
// completion delivered once, no call into a filter from inside its own call,
// sends in order, a graceful close after the queued sends, a reset on an
// abortive close, denial, the hooks' ports and sources, announced
// connections, the hand-off file, and nothing left alive after a stop.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "LoopbackPeers.h"
#include "Platform/Fwx/FirewallCore.h"
#include "Platform/Fwx/FwxLive.h"
#include "ScriptedFilter.h"
#include "TestRoot.h"
#include "WaitUntil.h"

namespace fwxtest {
namespace {

// Runs the firewall host on loopback between test clients and small origin servers, with a
// scripted filter that logs what the host does to it. A test picks a script and settings,
// StartHost brings the host up and notes where its fronts listen, and the client then talks
// through the SOCKS, forward or transparent front. StopAndCheck ends a run by tearing the host
// down and checking that calls balance and no object is left. The log is shared between the test
// and the filter and outlasts a single host, so tests that start several hosts clear its counters
// between runs.
class FirewallHostTest : public testsupport::PlatformTest {
protected:
    // Starts a host with the scripted filter; the forward goes to `to`.
    void StartHost(const ScriptOptions& options, const sockaddr_in& to, fwx::FirewallSettings settings = {})
    {
        // The SOCKS address and the thread count override the caller's values, while the forward
        // rule is added to the caller's list. Settings come by value, so the caller's copy stays
        // as it was.
        settings.socks = Loopback();
        fwx::ForwardRule rule;
        rule.listen = Loopback();
        rule.destination = to;
        settings.forwards.push_back(rule);
        settings.threads = 4;
        host_ = std::make_unique<fwx::FirewallCore>(settings);
        host_->AddFilter(MakeScriptedFilter(options, &log_));
        std::string error;
        // A failed ASSERT leaves only this helper, not the test that called it, and it needs the
        // helper to return void.
        ASSERT_EQ(S_OK, host_->Start(&error)) << error;
        // Each front that is not named "socks" lands in forward_. A test that adds a transparent
        // front therefore looks that address up itself.
        for (const auto& [name, address] : host_->Fronts()) (name == "socks" ? socks_ : forward_) = address;
    }

    // Stops and destroys the host before reading the log, so no host activity can change the
    // numbers during the checks. A test must first release the COM objects it holds itself, such
    // as log_.action or a completion sink, or the live counts at the end are not zero.
    void StopAndCheck()
    {
        host_->Stop();
        host_.reset();
        EXPECT_EQ(0, log_.reentered);
        EXPECT_EQ(0, log_.duplicates);
        EXPECT_EQ(0, log_.strangers);
        EXPECT_TRUE(log_.outstanding.empty()) << log_.outstanding.size() << " operations never completed";
        // Filters come from two places, ordinary attachment and announced connections, and the
        // detaches must match the sum of both.
        EXPECT_EQ(log_.attached.load() + log_.announcedFilters.load(), log_.detached.load());
        EXPECT_EQ(log_.sessions.load(), log_.sessionDetaches.load());
        const fwx::LiveCounts& live = fwx::Live();
        EXPECT_EQ(0, live.buffers);
        EXPECT_EQ(0, live.sockets);
        EXPECT_EQ(0, live.overlapped);
        EXPECT_EQ(0, live.connections);
        EXPECT_EQ(0, live.sessions);
        EXPECT_EQ(0, live.actions);
        EXPECT_EQ(0, platform::LiveComObjectCount());
    }

    // Declared before host_ and so destroyed after it: when an ASSERT ends a test early, the
    // filter can still write to the log while the host goes down.
    FilterLog log_;
    std::unique_ptr<fwx::FirewallCore> host_;
    sockaddr_in socks_{};
    sockaddr_in forward_{};
};

// Neighbouring bytes differ, so lost or shifted data shows up: index 1 gives 7919 >> 3 = 989,
// whose low byte is 221, and index 2 gives 1979, low byte 187. The sequence repeats every 2048
// bytes.
std::string Pattern(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919) >> 3);
    return bytes;
}

TEST_F(FirewallHostTest, RelaysBothWaysThroughEachFrontAndLeavesNothingBehind)
{
    OriginServer origin(Echo);
    ScriptOptions options;
    // Script options hold ports in host byte order, while socket addresses hold them in network
    // order.
    options.hookedPort = ntohs(origin.Address().sin_port);
    StartHost(options, origin.Address());
    const std::string sent = Pattern(3 << 20);
    for (const bool viaSocks : {false, true}) {
        const int fd = ConnectTo(viaSocks ? socks_ : forward_);
        ASSERT_GE(fd, 0);
        if (viaSocks) ASSERT_EQ(0, SocksConnect(fd, origin.Address()));
        // The data is 3 MiB and comes back while it is still being sent. Writing and reading on
        // one thread could block for good once the socket buffers fill in both directions.
        std::thread writer([&] {
            SendAll(fd, sent);
            // Ends only the sending direction, so the end of the stream can pass through to the
            // origin while the echo still comes back.
            shutdown(fd, SHUT_WR);
        });
        std::string received;
        EXPECT_TRUE(ReadToEnd(fd, &received));
        // The writer uses fd and sent by reference, so it must finish before the socket is closed.
        writer.join();
        close(fd);
        EXPECT_EQ(sent.size(), received.size());
        // Compared as a bool so that a mismatch does not print megabytes of data.
        EXPECT_TRUE(sent == received);
        // The hooks see the source of each front.
        EXPECT_EQ(viaSocks ? fwxSourceWSP : fwxSourceNAT, log_.lastSource.load());
    }
    // One connect for each front, as both connections lead to the hooked origin port.
    EXPECT_EQ(2, log_.connects);
    StopAndCheck();
}

TEST_F(FirewallHostTest, UrgentBytesStayInTheStream)
{
    OriginServer origin(Echo);
    ScriptOptions options;
    options.hookedPort = ntohs(origin.Address().sin_port);
    StartHost(options, origin.Address());
    const int fd = ConnectTo(forward_);
    ASSERT_GE(fd, 0);
    // As FTP clients send ABOR: the line as urgent data, whose last byte is
    // the urgent one.
    ASSERT_EQ(6, send(fd, "ABOR\r\n", 6, MSG_OOB));
    std::string echoed;
    // Asks for all six bytes: a receiving socket keeps the urgent byte, here the final "\n", out
    // of the normal stream unless SO_OOBINLINE is set, and then only five would be relayed.
    EXPECT_TRUE(ReadExactly(fd, 6, &echoed));
    EXPECT_EQ("ABOR\r\n", echoed);
    close(fd);
    StopAndCheck();
}

TEST_F(FirewallHostTest, QueuedSendsGoOutInOrderBeforeTheEndOrTheReset)
{
    struct Case {
        bool abortive;
    } const cases[] = {{false}, {true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.abortive ? "abortive" : "graceful");
        // The origin sends nothing, so whatever the client receives was produced by the filter.
        OriginServer origin([](int fd) {
            std::string ignored;
            ReadToEnd(fd, &ignored);
        });
        ScriptOptions options;
        options.script = Script::Burst;
        options.blocks = 40;
        options.blockSize = 65536;
        options.abortive = c.abortive;
        options.hookedPort = ntohs(origin.Address().sin_port);
        StartHost(options, origin.Address());
        const int fd = ConnectTo(forward_);
        ASSERT_GE(fd, 0);
        std::string received;
        bool reset = false;
        // The return value tells an orderly end from a failure, and the flag tells whether that
        // failure was a reset.
        const bool ended = ReadToEnd(fd, &received, &reset);
        close(fd);
        // No byte count is checked here, since a reset may discard data that was queued but not
        // yet read.
        if (c.abortive) {
            EXPECT_TRUE(reset);
        } else {
            EXPECT_TRUE(ended);
            ASSERT_EQ(40u * 65536u, received.size());
            // Checks the last byte of each block, which shows both order and completeness. Block
            // 27 must hold 'b' (27 % 26 = 1) at offset 27 * 65536 + 65535 = 1835007.
            for (int i = 0; i < 40; ++i)
                EXPECT_EQ(static_cast<char>('a' + i % 26), received[static_cast<size_t>(i) * 65536 + 65535]) << i;
        }
        StopAndCheck();
        // The next pass shares this log, so its counters start again at zero. The error counters
        // need no clearing, as StopAndCheck has just required them to be zero.
        log_.attached = log_.detached = log_.sessions = log_.sessionDetaches = log_.connects = 0;
    }
}

TEST_F(FirewallHostTest, DeniedConnectionsNeverReachTheServer)
{
    // Atomic because the origin's handler counts outside the test's thread, and declared before
    // the origin so that it outlives it.
    std::atomic<int> served{0};
    OriginServer origin([&](int) { ++served; });
    ScriptOptions options;
    options.script = Script::Deny;
    options.hookedPort = ntohs(origin.Address().sin_port);
    StartHost(options, origin.Address());
    const int fd = ConnectTo(socks_);
    ASSERT_GE(fd, 0);
    // 0x02 is the SOCKS5 reply for a connection the rules do not allow, so the client learns of
    // the denial in the protocol itself.
    EXPECT_EQ(0x02, SocksConnect(fd, origin.Address()));
    close(fd);
    const int forwarded = ConnectTo(forward_);
    std::string received;
    // The forward front has no reply code to give, so a denial there shows as an orderly end
    // without a single byte.
    EXPECT_TRUE(ReadToEnd(forwarded, &received));
    close(forwarded);
    EXPECT_EQ("", received);
    EXPECT_EQ(0, served);
    StopAndCheck();
}

TEST_F(FirewallHostTest, HookedPortsAndTheirPresentation)
{
    OriginServer origin(Echo);
    const USHORT port = ntohs(origin.Address().sin_port);
    // hooked and sources say what the filter asks for, httpPorts what the host presents as port
    // 80. In the first row the origin's port is listed, so a hook on 80 matches and sees 80. In
    // the second it is not listed and the hook misses. In the third the port matches but the
    // source does not, because the client comes through the SOCKS front.
    struct Case {
        const char* name;
        USHORT hooked;
        std::vector<uint16_t> httpPorts;
        DWORD sources;
        int offered;
        USHORT seen;
    } const cases[] = {
        {"listed as an HTTP port: seen as 80", 80, {port}, 0xC0000000, 1, 80},
        {"not hooked: relayed by the host", 80, {80}, 0xC0000000, 0, 0},
        {"hooked for the NAT source only", port, {80}, fwxSourceNAT, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptOptions options;
        options.hookedPort = c.hooked;
        options.sources = c.sources;
        fwx::FirewallSettings settings;
        settings.httpPorts = c.httpPorts;
        StartHost(options, origin.Address(), settings);
        const int fd = ConnectTo(socks_);
        ASSERT_EQ(0, SocksConnect(fd, origin.Address()));
        // The echo must work in all rows: a connection that no filter hooks is still relayed.
        ASSERT_TRUE(SendAll(fd, "ping"));
        std::string echoed;
        EXPECT_TRUE(ReadExactly(fd, 4, &echoed));
        EXPECT_EQ("ping", echoed);
        close(fd);
        EXPECT_EQ(c.offered, log_.connects);
        // Meaningful only when the hook ran; otherwise lastPort holds nothing from this row.
        if (c.offered) EXPECT_EQ(c.seen, log_.lastPort);
        StopAndCheck();
        log_.attached = log_.detached = log_.sessions = log_.sessionDetaches = log_.connects = 0;
    }
}

TEST_F(FirewallHostTest, AnAnnouncedConnectionGetsTheFactorysFilterOnce)
{
    OriginServer control(Echo);
    OriginServer data(Echo);
    ScriptOptions options;
    options.script = Script::Announce;
    // Only the control port is hooked, so a filter on a data connection can come from nowhere but
    // the announcement.
    options.hookedPort = ntohs(control.Address().sin_port);
    options.announced = data.Address();
    StartHost(options, control.Address());
    const int controlFd = ConnectTo(socks_);
    ASSERT_EQ(0, SocksConnect(controlFd, control.Address()));
    ASSERT_TRUE(SendAll(controlFd, "x"));
    std::string reply;
    // Waiting for the echo makes sure the control byte has been through the filter before the
    // first data connection opens.
    ASSERT_TRUE(ReadExactly(controlFd, 1, &reply));
    for (int i = 0; i < 2; ++i) {
        const int dataFd = ConnectTo(socks_);
        ASSERT_EQ(0, SocksConnect(dataFd, data.Address()));
        ASSERT_TRUE(SendAll(dataFd, "data"));
        ASSERT_TRUE(ReadExactly(dataFd, 4, &reply));
        close(dataFd);
    }
    // The first data connection took the announcement, the second was an
    // ordinary one that no filter hooks.
    EXPECT_EQ(1, log_.announcedFilters);
    {
        // The action is shared with the filter, which runs on the host's threads, so it is read
        // under the log's lock.
        std::lock_guard<std::mutex> lock(log_.lock);
        ASSERT_TRUE(log_.action);
        // The first data connection used the announcement up, so there is nothing left to cancel
        // and the call says so.
        EXPECT_EQ(FWX_E_ACTION_DONE, log_.action->Cancel());
        // Dropped before StopAndCheck, which expects no live action or COM object.
        log_.action.Release();
    }
    close(controlFd);
    StopAndCheck();
}

TEST_F(FirewallHostTest, TheServersConnectionToAnAnnouncedClientAddressIsRedirectedAndReversed)
{
    // The test's own network namespace: the redirect goes with the process.
    if (unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "no network namespace for this test (needs CAP_NET_ADMIN)";
    // A new network namespace starts with its loopback interface down. A socket stays in the
    // namespace it was created in, so the switch has to come before the origin, the listener and
    // the host exist.
    if (testsupport::RunCommand("command -v nft >/dev/null && ip link set lo up") != 0)
        GTEST_SKIP() << "nft or ip is missing (Debian packages nftables, iproute2)";
    // The control connection goes to `control`; the client then listens on
    // 127.0.0.9 for the server's data connection, which the server opens
    // from 127.0.0.5 and which a redirect brings to the transparent front.
    OriginServer control(Echo);
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in clientData = Loopback();
    clientData.sin_addr.s_addr = htonl(0x7F000009);
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&clientData), sizeof clientData));
    socklen_t length = sizeof clientData;
    // Reads back the port really bound, which both the announcement and the redirect rule need.
    getsockname(listener, reinterpret_cast<sockaddr*>(&clientData), &length);
    listen(listener, 4);
    ScriptOptions options;
    options.script = Script::Announce;
    options.announceEvent = fwx_AcceptedConnection;
    options.announced = clientData;
    options.hookedPort = ntohs(control.Address().sin_port);
    fwx::FirewallSettings settings;
    settings.transparent = Loopback();
    StartHost(options, control.Address(), settings);
    sockaddr_in transparent{};
    for (const auto& [name, address] : host_->Fronts())
        if (name == "transparent") transparent = address;
    const std::string rule = "nft add table ip fwxtest && nft add chain ip fwxtest out "
                             "'{ type nat hook output priority -100 ; }' && nft add rule ip fwxtest out ip saddr "
                             "127.0.0.5 ip daddr 127.0.0.9 tcp dport " + std::to_string(ntohs(clientData.sin_port)) +
                             " redirect to :" + std::to_string(ntohs(transparent.sin_port));
    std::string output;
    if (testsupport::RunCommand(rule + " 2>&1", &output) != 0) GTEST_SKIP() << "the kernel refused the rule: " << output;
    const int controlFd = ConnectTo(socks_);
    ASSERT_EQ(0, SocksConnect(controlFd, control.Address()));
    ASSERT_TRUE(SendAll(controlFd, "PORT"));
    std::string reply;
    ASSERT_TRUE(ReadExactly(controlFd, 4, &reply));  // the announcement is made by now
    // The server's side of the data connection.
    const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from = Loopback();
    from.sin_addr.s_addr = htonl(0x7F000005);
    // Fixes the source address before connecting. Left to the kernel it might be another one, and
    // the redirect rule would not match.
    ASSERT_EQ(0, bind(server, reinterpret_cast<sockaddr*>(&from), sizeof from));
    // Aimed at the client's own address; the rule brings it to the transparent front, and the
    // listener then gets its connection from the host.
    ASSERT_EQ(0, connect(server, reinterpret_cast<sockaddr*>(&clientData), sizeof clientData));
    // Makes a lost relay fail the reads after ten seconds instead of hanging the test.
    timeval limit{10, 0};
    setsockopt(server, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(client, 0);
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // Both ways through the factory's filter, which sees the server as the
    // external peer.
    ASSERT_TRUE(SendAll(server, "file bytes"));
    ASSERT_TRUE(ReadExactly(client, 10, &reply));
    EXPECT_EQ("file bytes", reply);
    ASSERT_TRUE(SendAll(client, "ack"));
    ASSERT_TRUE(ReadExactly(server, 3, &reply));
    EXPECT_EQ("ack", reply);
    EXPECT_EQ(1, log_.announcedFilters);
    // The log keeps the peer address in network byte order, hence htonl on the expected side.
    EXPECT_EQ(htonl(0x7F000005), log_.externalPeer.load());
    for (int fd : {server, client, listener, controlFd}) close(fd);
    {
        std::lock_guard<std::mutex> lock(log_.lock);
        log_.action.Release();
    }
    StopAndCheck();
}

TEST_F(FirewallHostTest, CutsIdleConnectionsAndRefusesPastTheLimit)
{
    OriginServer origin([](int fd) {
        std::string ignored;
        ReadToEnd(fd, &ignored);
    });
    ScriptOptions options;
    options.hookedPort = ntohs(origin.Address().sin_port);
    fwx::FirewallSettings settings;
    settings.idleSeconds = 1;
    settings.maxConnections = 1;
    StartHost(options, origin.Address(), settings);
    const int first = ConnectTo(forward_);
    ASSERT_GE(first, 0);
    // The first one is counted once the host has taken it.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return host_->ConnectionCount() != 0; }));
    // The kernel completes the handshake before the host decides, so connecting can succeed even
    // past the limit. The refusal shows only as a reset on the read.
    const int second = ConnectTo(forward_);
    std::string received;
    bool reset = false;
    EXPECT_FALSE(ReadToEnd(second, &received, &reset));
    EXPECT_TRUE(reset);
    close(second);
    // Neither side sends anything on this connection, so the read waits until the one-second idle
    // limit cuts it.
    EXPECT_FALSE(ReadToEnd(first, &received, &reset));
    EXPECT_TRUE(reset);  // cut by the idle limit
    close(first);
    StopAndCheck();
}

// A completion sink that records its calls for the test. The host calls it from its own threads,
// so calls is guarded by lock_, and the event is set only after the record is stored, so a woken
// test finds it there.
class Notified : public CComObjectRootEx<CComMultiThreadModel>, public IFWXExternalIOCompletion {
public:
    BEGIN_COM_MAP(Notified)
    COM_INTERFACE_ENTRY(IFWXExternalIOCompletion)
    END_COM_MAP()
    HRESULT CompleteAsyncIO(BOOL success, DWORD bytes, DWORD, IFWXOverlapped* overlapped, UINT_PTR userData) override
    {
        std::lock_guard<std::mutex> lock(lock_);
        calls.push_back({success, bytes, userData, overlapped != nullptr});
        SetEvent(done);
        return S_OK;
    }
    struct Call {
        BOOL success;
        DWORD bytes;
        UINT_PTR userData;
        // Keeps only whether a pointer was passed, so the record never refers to an object that
        // may be gone after the call.
        bool withOverlapped;
    };
    std::mutex lock_;
    std::vector<Call> calls;
    // Auto-reset: each successful wait uses up one signal, so the next write waits for its own
    // completion. The test closes the handle, not this class.
    HANDLE done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
};

TEST_F(FirewallHostTest, HandOffWritesCompleteOnceWithTheirUserValue)
{
    OriginServer origin(Echo);
    ScriptOptions options;
    StartHost(options, origin.Address());
    const std::u16string path = platform::Widen(root_ / "handoff.tmp");
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_FLAG_OVERLAPPED | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    IFWXFirewall* firewall = host_->Firewall();
    // The file must be tied to the host's completion port before the first write, or that write's
    // completion would not reach the host.
    ASSERT_EQ(S_OK, firewall->HookToCompletionPort(file));
    CComObject<Notified>* notified = nullptr;
    CComObject<Notified>::CreateInstance(&notified);
    // CreateInstance returns an object with a reference count of zero; this pointer takes the
    // first reference and keeps notified valid.
    CComPtr<IFWXExternalIOCompletion> sink(notified);
    // The value 100 comes twice, so completions cannot be told apart or merged by user value
    // alone.
    for (UINT_PTR userData : {100u, 101u, 100u}) {
        CComPtr<IFWXOverlapped> overlapped;
        ASSERT_EQ(S_OK, firewall->CreateOverlapped(&overlapped));
        LPVOID record = nullptr;
        ASSERT_EQ(S_OK, overlapped->GetOverlapped(&record));
        // Set before the write starts, since the completion may arrive at any moment after that.
        ASSERT_EQ(S_OK, overlapped->SetNotificationInterface(sink, userData));
        static_cast<OVERLAPPED*>(record)->Offset = 0;
        // The filter's own reference may go at once: the host holds one until
        // the completion is in.
        WriteFile(file, "FAKE", 4, nullptr, static_cast<OVERLAPPED*>(record));
        overlapped.Release();
        // One write is in flight at a time, which fixes the order of the records: calls[1] belongs
        // to 101.
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(notified->done, 5000));
    }
    {
        std::lock_guard<std::mutex> lock(notified->lock_);
        ASSERT_EQ(3u, notified->calls.size());
        EXPECT_EQ(101u, notified->calls[1].userData);
        for (const auto& call : notified->calls) {
            EXPECT_TRUE(call.success);
            EXPECT_EQ(4u, call.bytes);
            EXPECT_TRUE(call.withOverlapped);
        }
    }
    // Needs notified alive, so it comes before the sink gives up its reference.
    CloseHandle(notified->done);
    sink.Release();
    CloseHandle(file);
    StopAndCheck();
}

}  // namespace
}  // namespace fwxtest
