// The HTTP filter end to end: the deliverable loaded by its class into a
// firewall host of the test's own, a scripted rules object registered in the
// process, and real clients and servers (curl, wget, nginx, a Python
// server) on loopback, through the SOCKS5 front, a forward, and the
// transparent front in a network namespace of the test's own.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <memory>

#include "Fakes/FakeRulvaneEx.h"
#include "HttpPeers.h"
#include "Interfaces/HttpFilter.h"
#include "Platform/Fwx/FirewallCore.h"
#include "Platform/Fwx/FwxLive.h"
#include "TestRoot.h"

namespace {

using testsupport::RunCommand;

// Tests start the peers first, then set any script of the rules, then start the host. StartHost
// copies the peers' ports into the settings, and until StartPeers has run those ports are still 0.
class HttpThroughFirewall : public testsupport::PlatformTest {
protected:
    void SetUp() override
    {
        // A skip here leaves SetUp before COM is initialised, yet gtest still runs TearDown;
        // comInitialized_ tells it whether there is anything to undo.
        if (!httppeers::HaveProgram("nginx") || !httppeers::HaveProgram("curl") || !httppeers::HaveProgram("wget"))
            GTEST_SKIP() << "nginx, curl or wget is missing (Debian packages nginx-light, curl, wget)";
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        comInitialized_ = true;
        www_ = root_ / "www";
        RunCommand("mkdir -p " + www_ + "/upload");
        std::string output;
        // Registration runs in a separate process. The host later finds the filter by
        // CLSID_HttpFilter alone, so a failure here would otherwise show up only when the host
        // starts.
        ASSERT_EQ(0, RunCommand(testsupport::ProgramPath("platform") + " regsvr " +
                                    testsupport::LibraryPath("libubrahttp.so") + " 2>&1",
                                &output))
            << output;
        rules_ = std::make_unique<fakes::RegisteredRules>();
    }

    void StartPeers()
    {
        std::string error;
        ASSERT_TRUE(nginx_.Start(root_ / "nginx", www_, &error)) << error;
        ASSERT_TRUE(python_.Start(www_, &error)) << error;
    }

    void StartHost(bool transparent = false)
    {
        // Every endpoint is given port 0, so the kernel picks free ports; the real numbers are
        // known only after Start and are read back from Fronts().
        fwx::FirewallSettings settings;
        settings.socks = Endpoint(0);
        if (transparent) settings.transparent = Endpoint(0);
        fwx::ForwardRule forward;
        forward.listen = Endpoint(0);
        forward.destination = Endpoint(nginx_.Port());
        settings.forwards.push_back(forward);
        // The peers listen on ports chosen at run time, so both must be named as HTTP ports for
        // this run.
        settings.httpPorts = {static_cast<uint16_t>(nginx_.Port()), static_cast<uint16_t>(python_.Port())};
        settings.filters = {CLSID_HttpFilter};
        settings.threads = 8;
        host_ = std::make_unique<fwx::FirewallCore>(settings);
        std::string error;
        ASSERT_EQ(S_OK, host_->Start(&error)) << error;
        // Keyed by the front's name ("socks", "forward", "transparent"). The port is in network
        // byte order and needs ntohs. Assigning by key lets a second StartHost in one test replace
        // the ports of the host before it.
        for (const auto& [name, address] : host_->Fronts()) fronts_[name] = ntohs(address.sin_port);
    }

    // The order matters: the host goes first because it uses the filter and the rules, then the
    // rules object, and only then COM. The pointers may be null, after a skip or when a test has
    // already stopped its host.
    void TearDown() override
    {
        if (host_) host_->Stop();
        host_.reset();
        rules_.reset();
        if (comInitialized_) {
            CoFreeUnusedLibraries();
            CoUninitialize();
            const fwx::LiveCounts& live = fwx::Live();
            // The live counts are read after the host is gone, so anything still counted was
            // leaked. The sum shows that something is left over, not which kind.
            EXPECT_EQ(0, live.buffers + live.sockets + live.overlapped + live.connections + live.sessions);
        }
    }

    static sockaddr_in Endpoint(int port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        return address;
    }
    // Valid only after StartHost, since looking up a missing front would insert port 0. With
    // --socks5-hostname curl passes the name "localhost" to the front unresolved, so resolving it
    // is the front's work.
    std::string Socks() { return " --socks5-hostname 127.0.0.1:" + std::to_string(fronts_["socks"]) + " "; }
    std::string NginxUrl(const std::string& path) { return "http://localhost:" + std::to_string(nginx_.Port()) + path; }
    std::string PythonUrl(const std::string& path) { return "http://localhost:" + std::to_string(python_.Port()) + path; }
    std::string Temp(const std::string& name) { return root_ / name; }

    // curl through the SOCKS front; its exit code.
    int Curl(const std::string& arguments, std::string* output = nullptr)
    {
        // Clearing first lets a test reuse one string for several runs. -sS hides the progress
        // meter but keeps error messages, so on success the output holds just what the arguments
        // asked for and can be compared exactly.
        if (output) output->clear();
        return RunCommand("curl -sS --max-time 60" + Socks() + arguments + " 2>&1", output);
    }

    bool comInitialized_ = false;
    std::string www_;
    std::unique_ptr<fakes::RegisteredRules> rules_;
    httppeers::Nginx nginx_;
    httppeers::PythonServer python_;
    std::unique_ptr<fwx::FirewallCore> host_;
    std::map<std::string, int> fronts_;
};

TEST_F(HttpThroughFirewall, FilesArriveByteExactWithAndWithoutTheRules)
{
    StartPeers();
    // An empty body, a single byte, the lengths just below, at and just above 8 KiB, and 50 MB,
    // which has to pass in many blocks. Each size also serves as the seed of its file.
    const size_t sizes[] = {0, 1, 8191, 8192, 8193, 50u << 20};
    for (size_t size : sizes) httppeers::WriteRandom(www_ + "/f" + std::to_string(size), size, static_cast<unsigned>(size));
    for (const bool rulesAvailable : {true, false}) {
        SCOPED_TRACE(rulesAvailable ? "scanned" : "the service unavailable: relayed unchanged");
        // Set before the host starts, so the whole pass runs with one answer from the factory. The
        // rules object itself outlives both hosts.
        rules_->factory->refuse = !rulesAvailable;
        StartHost();
        for (size_t size : sizes) {
            const std::string name = "/f" + std::to_string(size);
            for (const std::string& url : {NginxUrl(name), PythonUrl(name)}) {
                SCOPED_TRACE(url);
                std::string output;
                ASSERT_EQ(0, Curl("-o " + Temp("got") + " " + url, &output)) << output;
                // Comparing inside EXPECT_TRUE keeps a mismatch from printing up to 50 MB of
                // random bytes.
                EXPECT_TRUE(testsupport::ReadFile(Temp("got")) == testsupport::ReadFile(www_ + name));
            }
        }
        // wget knows no SOCKS: through the forward.
        std::string output;
        // The forward has nginx as its fixed destination, so this path never reaches the Python
        // server.
        ASSERT_EQ(0, RunCommand("wget -q -O " + Temp("wgot") + " http://127.0.0.1:" + std::to_string(fronts_["forward"]) +
                                    "/f8193 2>&1",
                                &output))
            << output;
        EXPECT_TRUE(testsupport::ReadFile(Temp("wgot")) == testsupport::ReadFile(www_ + "/f8193"));
        // Each pass needs its own host; the next StartHost gets new ports from the kernel.
        host_->Stop();
        host_.reset();
    }
    // The count covers both passes. Without it, a host that never consulted the filter would also
    // deliver every file byte-exact and pass.
    EXPECT_LT(0, rules_->factory->made.load());
}

TEST_F(HttpThroughFirewall, KeepAliveChunkedHeadRevalidationCookiesAndUpload)
{
    StartPeers();
    StartHost();
    // The lengths are 20000, 20001 and 20002; the HEAD check below relies on /k1 having 20001
    // bytes.
    for (int i = 0; i < 3; ++i) httppeers::WriteRandom(www_ + "/k" + std::to_string(i), 20000 + i, i);
    httppeers::WriteRandom(www_ + "/text.txt", 300000, 7, true);
    std::string output;
    // Several URLs on one connection: one connect, then reuse.
    ASSERT_EQ(0, Curl("-o /dev/null -o /dev/null -o /dev/null -w '%{num_connects} ' " + NginxUrl("/k0") + " " +
                          NginxUrl("/k1") + " " + NginxUrl("/k2"),
                      &output))
        << output;
    // curl prints the number of new connections after each transfer: 1 for the first URL and 0 for
    // the two that reuse it. A filter that closed the connection after a response would give
    // another 1.
    EXPECT_EQ("1 0 0 ", output);
    // A gzipped, chunked response decoded by the client.
    ASSERT_EQ(0, Curl("--compressed -D " + Temp("head") + " -o " + Temp("text") + " " + NginxUrl("/text.txt"), &output))
        << output;
    // The header shows that the chunked path was really taken; the body comparison then shows that
    // the compressed stream survived it.
    EXPECT_NE(std::string::npos, testsupport::ReadFile(Temp("head")).find("Transfer-Encoding: chunked"));
    EXPECT_TRUE(testsupport::ReadFile(Temp("text")) == testsupport::ReadFile(www_ + "/text.txt"));
    // HEAD keeps the length, a revalidation gets 304.
    ASSERT_EQ(0, Curl("-I " + NginxUrl("/k1"), &output)) << output;
    EXPECT_NE(std::string::npos, output.find("Content-Length: 20001"));
    // -z sends If-Modified-Since. No file here is newer than the year 2100, so a response without
    // a body is expected.
    ASSERT_EQ(0, Curl("-o /dev/null -w '%{http_code}' -z 'Jan 1 2100' " + NginxUrl("/k1"), &output)) << output;
    EXPECT_EQ("304", output);
    // Three Set-Cookie fields, intact and in order.
    ASSERT_EQ(0, Curl("-D - -o /dev/null " + NginxUrl("/cookies"), &output)) << output;
    // The second field is searched with its attributes, so a cut or merged field is not found;
    // comparing the positions then proves the order.
    const size_t a = output.find("Set-Cookie: a=1"), b = output.find("Set-Cookie: b=2; Path=/; HttpOnly"),
                 c = output.find("Set-Cookie: c=3");
    EXPECT_TRUE(a != std::string::npos && b != std::string::npos && c != std::string::npos && a < b && b < c) << output;
    // An upload of 10 MB arrives byte-exact.
    httppeers::WriteRandom(Temp("put"), 10u << 20, 11);
    // -T sends a PUT, and -f turns an HTTP error status into a non-zero exit code, which curl
    // would otherwise report as success.
    ASSERT_EQ(0, Curl("-f -T " + Temp("put") + " " + NginxUrl("/upload/put.bin"), &output)) << output;
    EXPECT_TRUE(testsupport::ReadFile(www_ + "/upload/put.bin") == testsupport::ReadFile(Temp("put")));
}

TEST_F(HttpThroughFirewall, ABodyCutByTheRulesResetsTheClient)
{
    StartPeers();
    httppeers::WriteRandom(www_ + "/big", 1u << 20, 3);
    // The cut falls inside the body, after 100000 of 1048576 bytes, so the client already has part
    // of the response when it comes.
    rules_->factory->script.cutClientAfter = 100000;
    StartHost();
    std::string output;
    // curl tells a reset (56) from an end before the length (18).
    EXPECT_EQ(56, Curl("-o /dev/null " + NginxUrl("/big"), &output)) << output;
    EXPECT_NE(std::string::npos, output.find("reset")) << output;
}

TEST_F(HttpThroughFirewall, RedirectedConnectionsInANetworkNamespace)
{
    // The test's own namespace: its rules and addresses go with the process.
    if (unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "no network namespace for this test (needs CAP_NET_ADMIN)";
    if (!httppeers::HaveProgram("nft") || !httppeers::HaveProgram("ip"))
        GTEST_SKIP() << "nft or ip is missing (Debian packages nftables, iproute2)";
    // A new network namespace starts with its loopback interface down. The peers and the host must
    // also be started after the move, or they would listen in the old namespace.
    ASSERT_EQ(0, RunCommand("ip link set lo up"));
    StartPeers();
    StartHost(true);
    httppeers::WriteRandom(www_ + "/t", 3u << 20, 5);
    // Connections from 127.0.0.5 to nginx go to the transparent front; the
    // host's own connection (from 127.0.0.1) goes on to nginx.
    const std::string rules = "nft add table ip fwxtest && nft add chain ip fwxtest out "
                              "'{ type nat hook output priority -100 ; }' && nft add rule ip fwxtest out "
                              "ip saddr 127.0.0.5 tcp dport " + std::to_string(nginx_.Port()) +
                              " redirect to :" + std::to_string(fronts_["transparent"]);
    std::string output;
    if (RunCommand(rules + " 2>&1", &output) != 0) GTEST_SKIP() << "the kernel refused the redirect rule: " << output;
    ASSERT_EQ(0, RunCommand("curl -sS --max-time 60 --interface 127.0.0.5 -o " + Temp("tgot") + " http://127.0.0.1:" +
                                std::to_string(nginx_.Port()) + "/t 2>&1",
                            &output))
        << output;
    EXPECT_TRUE(testsupport::ReadFile(Temp("tgot")) == testsupport::ReadFile(www_ + "/t"));
    EXPECT_LT(0, rules_->factory->made.load());  // filtered, not only relayed
}

}  // namespace
