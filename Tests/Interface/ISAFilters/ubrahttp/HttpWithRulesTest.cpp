// The firewall program with the HTTP filter and the real business rules, the
// service and libclamav, in a fresh installation in the test's machine root:
// a clean file passes byte-exact, the EICAR file is replaced by the infected
// page, and without the service the connection is relayed unchanged.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <vector>
#include <stdio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "HttpPeers.h"
#include "Common/Codes/ResultCodes.h"
#include "Interfaces/Scanner.h"
#include "Interfaces/Settings.h"
#include "Interfaces/Watchdog.h"
#include "Platform/Com/Com.h"
#include "Platform/Windows.h"
#include "SystemInstall.h"
#include "TestDatabases.h"
#include "TestRoot.h"
#include "WaitUntil.h"

namespace {

using testsupport::RunCommand;

class HttpWithRules : public testsupport::PlatformTest {
protected:
    void SetUp() override
    {
        if (!testsupport::FileExists(testsupport::LibraryPath("libRulvane.so")))
            GTEST_SKIP() << "the business rules (libRulvane.so) are not built";
        if (!httppeers::HaveProgram("nginx") || !httppeers::HaveProgram("curl"))
            GTEST_SKIP() << "nginx or curl is missing (Debian packages nginx-light, curl)";
        endtoend::SystemInstall install(root_);
        ASSERT_TRUE(install.Install());
        if (slowScan_) UseSlowScan();
        std::string output;
        ASSERT_EQ(0, RunCommand("cd '" + testsupport::BuildDir() + "' && '" + testsupport::ProgramPath("platform") +
                                    "' regsvr lib/libRulvane.so lib/libubrahttp.so 2>&1",
                                &output))
            << output;
        www_ = root_ / "www";
        RunCommand("mkdir -p " + www_);
        std::string error;
        ASSERT_TRUE(nginx_.Start(root_ / "nginx", www_, &error)) << error;
        if (slowScan_) {
            testsupport::WriteFile(root_ / "slow-body", SlowBody());
            ASSERT_TRUE(slow_.StartSlow(root_ / "slow-body", 6, &error)) << error;
        }
        StartFirewall();
    }

    void TearDown() override
    {
        RunCommand("'" + testsupport::ProgramPath("platform") + "' sc stop ubrasvc >/dev/null 2>&1");
    }

    void StartFirewall()
    {
        std::string ports = std::to_string(nginx_.Port());
        if (slowScan_) ports += "," + std::to_string(slow_.Port());
        std::string error;
        ASSERT_TRUE(firewall_.Start({"--http-ports", ports, "--filter", "{92065A6B-B546-453A-B6B2-43C3AE25A19C}"}, &error))
            << error;
        socksPort_ = firewall_.SocksPort();
    }

    int Curl(const std::string& path, const std::string& to, std::string* output)
    {
        output->clear();
        return RunCommand("curl -sS --max-time 120 --socks5-hostname 127.0.0.1:" + std::to_string(socksPort_) + " -o " +
                              to + " http://localhost:" + std::to_string(nginx_.Port()) + path + " 2>&1",
                          output);
    }

    // The scripted engine in place of libclamav: a scan of the body takes
    // a second; and short HTTP settings: 3 s of delay, a piece each second.
    void UseSlowScan()
    {
        std::string output;
        ASSERT_EQ(0, RunCommand("'" + testsupport::ProgramPath("platform") + "' regsvr '" +
                                    testsupport::LibraryPath("libScriptedScanEngine.so") + "' 2>&1",
                                &output))
            << output;
        endtoend::SystemInstall install(root_);
        testsupport::WriteFile(install.BasesFolder() + "/script.txt", "match " + SlowBody() + " 0 - 1000\n");
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        {
            CComPtr<ICfgMgr> settings;
            ASSERT_EQ(S_OK, settings.CoCreateInstance(CLSID_CfgMgr, nullptr, CLSCTX_INPROC_SERVER));
            CComPtr<IUnknown> object;
            ASSERT_EQ(S_OK, settings->requestObject(PSS_RulvaneEx, requestWrite, &object));
            CComPtr<IRulvanePropertyEx> http;
            ASSERT_EQ(S_OK, object.QueryInterface(&http));
            ASSERT_EQ(S_OK, http->setTrickleDelay(3));
            ASSERT_EQ(S_OK, http->setKeepAliveInterval(1));
            ASSERT_EQ(S_OK, http->setHoldBackPercent(10));
            ASSERT_EQ(S_OK, settings->commitObject(http));
        }
        CoFreeUnusedLibraries();
        CoUninitialize();
    }
    static std::string SlowBody() { return std::string(300000, 's'); }

    bool slowScan_ = false;
    httppeers::PythonServer slow_;
    std::string www_;
    httppeers::Nginx nginx_;
    httppeers::FirewallProgram firewall_;
    int socksPort_ = 0;
};

TEST_F(HttpWithRules, CleanPassesInfectedIsReplacedAndWithoutTheServiceAllIsRelayed)
{
    httppeers::WriteRandom(www_ + "/clean.bin", 3u << 20, 9);
    testsupport::WriteFile(www_ + "/eicar.com", enginetest::EicarText());
    std::string output;
    ASSERT_EQ(0, Curl("/clean.bin", root_ / "clean", &output)) << output;
    EXPECT_TRUE(testsupport::ReadFile(root_ / "clean") == testsupport::ReadFile(www_ + "/clean.bin"));
    ASSERT_EQ(0, Curl("/eicar.com", root_ / "eicar", &output)) << output;
    const std::string page = testsupport::ReadFile(root_ / "eicar");
    EXPECT_EQ(std::string::npos, page.find("EICAR-STANDARD"));
    EXPECT_NE(std::string::npos, page.find("Test.EICAR")) << page;
    // The service stopped, and unable to start again (activation would start
    // it): the filter makes no rules object and relays unchanged.
    ASSERT_EQ(0, RunCommand("'" + testsupport::ProgramPath("platform") + "' sc stop ubrasvc 2>&1", &output)) << output;
    testsupport::WaitUntil([&] {
        RunCommand("'" + testsupport::ProgramPath("platform") + "' sc query ubrasvc 2>&1", &output);
        return output.find("STATE : 1") != std::string::npos;
    });
    endtoend::SystemInstall install(root_);
    ASSERT_EQ(0, rename(install.ServiceProgram().c_str(), (install.ServiceProgram() + ".gone").c_str()));
    ASSERT_EQ(0, Curl("/eicar.com?unscanned", root_ / "relayed", &output)) << output;
    EXPECT_EQ(enginetest::EicarText(), testsupport::ReadFile(root_ / "relayed"));
}

class HttpWithASlowScan : public HttpWithRules {
protected:
    void SetUp() override
    {
        slowScan_ = true;
        HttpWithRules::SetUp();
        if (!IsSkipped()) WaitScannerReady();
    }

    // Until its own start-up ends the scanner answers not ready, and a body
    // meanwhile passes unscanned: asked at short intervals, within a bound.
    void WaitScannerReady()
    {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        {
            CComPtr<IWatchdog> watchdog;
            ASSERT_EQ(S_OK, watchdog.CoCreateInstance(CLSID_Watchdog, nullptr, CLSCTX_LOCAL_SERVER));
            CComPtr<IScannerMgr> scanner;
            ASSERT_EQ(S_OK, watchdog->requestScannerMgr(&scanner));
            HRESULT ready = SCAN_E_NOTREADY;
            testsupport::WaitUntil([&] { return (ready = scanner->isReady()) != SCAN_E_NOTREADY; },
                                   std::chrono::seconds(60));
            ASSERT_EQ(S_OK, ready);
        }
        CoUninitialize();
    }
};

TEST_F(HttpWithASlowScan, TheClientIsKeptAliveWithPiecesAndTrickledDataUntilTheVerdict)
{
    // A client of its own, so that the time of every byte is seen.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval limit{60, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in socks{};
    socks.sin_family = AF_INET;
    socks.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socks.sin_port = htons(static_cast<uint16_t>(socksPort_));
    ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&socks), sizeof socks));
    std::string request("\x05\x01\x00\x05\x01\x00\x01\x7f\x00\x00\x01", 11);
    request += static_cast<char>(slow_.Port() >> 8);
    request += static_cast<char>(slow_.Port() & 0xFF);
    char reply[12];
    ASSERT_EQ(static_cast<ssize_t>(request.size()), send(fd, request.data(), request.size(), MSG_NOSIGNAL));
    ASSERT_EQ(12, recv(fd, reply, 12, MSG_WAITALL));
    const std::string get = "GET /slow.txt HTTP/1.1\r\nHost: origin\r\nConnection: close\r\n\r\n";
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(static_cast<ssize_t>(get.size()), send(fd, get.data(), get.size(), MSG_NOSIGNAL));
    std::string received;
    std::vector<std::pair<double, size_t>> arrivals;  // seconds, bytes so far
    char buffer[4096];
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) {
        received.append(buffer, static_cast<size_t>(n));
        arrivals.emplace_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                              received.size());
    }
    close(fd);
    ASSERT_FALSE(arrivals.empty());
    const size_t head = received.find("\r\n\r\n");
    ASSERT_NE(std::string::npos, head) << received;
    // The whole body, after the pieces of the head.
    EXPECT_EQ(SlowBody(), received.substr(head + 4));
    EXPECT_NE(std::string::npos, received.substr(0, head).find("X-Info: file tested")) << received.substr(0, head);
    const double last = arrivals.back().first;
    // The body arrives over 6 s and its scan takes 1 s more.
    EXPECT_GE(last, 6.5) << "the scan did not hold the body";
    // The status line long before the verdict; while the body still arrives
    // after the delay, part of it is trickled, and the verdict releases the
    // held share.
    EXPECT_LT(arrivals.front().first + 3, last);
    size_t beforeVerdict = 0;
    for (const auto& [when, bytes] : arrivals)
        if (when < last - 0.5) beforeVerdict = bytes;
    std::string timeline;
    for (const auto& [when, bytes] : arrivals) timeline += std::to_string(when) + ":" + std::to_string(bytes) + " ";
    EXPECT_GT(beforeVerdict, head + 4) << "no body byte before the verdict: " << timeline;
    EXPECT_LT(beforeVerdict, received.size()) << "nothing held back for the verdict";
}

}  // namespace
