// The web proxy with the web filter end to end: the real service ubrasvc
// with its scanner over libclamav (or the scripted engine), `platform
// webproxy` with ubraweb, nginx and the tests' Python origin, and curl, wget
// and plain sockets as the clients, all on loopback in a fresh machine root.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "ComApartment.h"
#include "Interfaces/Scanner.h"
#include "Interfaces/Settings.h"
#include "Interfaces/Watchdog.h"
#include "ServiceTestSupport.h"
#include "SystemInstall.h"
#include "TestDatabases.h"
#include "WebPeers.h"

using namespace endtoend;
using namespace servicetest;
using webtest::RawExchange;
using webtest::RawResponse;

namespace {

const std::u16string kService = u"ubrasvc";
constexpr int kReadyMs = 60000;
const std::string kRangeRefusal = "HTTP/1.1 416 Requested range not satisfiable\r\nConnection: close\r\n\r\n";

#ifdef UBRA_SANITIZED
constexpr int kManyClients = 150;
#else
// With kFiles at 50, each file is fetched by 20 clients here and by 3 in the sanitized build.
constexpr int kManyClients = 1000;
#endif

// For the shell: keeps ?, & and < in URLs from being read as its own signs. The text itself must
// hold no single quote.
std::string Quote(const std::string& text) { return "'" + text + "'"; }

class WebProxyEndToEnd : public testsupport::PlatformTest {
protected:
    // The order matters: Prepare needs the installed root and must be done before the service
    // starts, and the proxy comes last, when the service and both origins are up.
    void SetUp() override
    {
        // GoogleTest still calls TearDown after a skip or a failed assertion here, so TearDown can
        // meet peers that were not started.
        if (!webtest::HaveProgram("nginx") || !webtest::HaveProgram("curl") || !webtest::HaveProgram("wget"))
            GTEST_SKIP() << "nginx, curl or wget is missing (Debian packages nginx-light, curl, wget)";
        ASSERT_TRUE(install_.Install());
        www_ = root_ / "www";
        std::filesystem::create_directories(www_);
        Prepare();
        ASSERT_TRUE(StartService());
        ASSERT_TRUE(origin_.Start(www_));
        ASSERT_TRUE(nginx_.Start(root_ / "nginx", www_));
        ASSERT_TRUE(StartProxy());
    }

    // The proxy goes first, being the client of nginx and the service, and the scanner and
    // watchdog pointers are let go while the service process still runs.
    void TearDown() override
    {
        proxy_.Stop();
        nginx_.Stop();
        scanner_.Release();
        watchdog_.Release();
        StopService();
    }

    // Before the service starts: the engine and the scanner's settings.
    virtual void Prepare() {}
    // Whether the tests need the scanner ready before the first request.
    virtual bool NeedsReadyScanner() const { return true; }

    bool StartProxy() { return proxy_.Start({"--filter", testsupport::LibraryPath("libubraweb.so")}, root_ / "debug.txt"); }

    // Activating the watchdog starts the service; the scanner is asked for
    // until it is ready, so that every request of a test is scanned.
    bool StartService()
    {
        HRESULT hr = watchdog_.CoCreateInstance(CLSID_Watchdog, nullptr, CLSCTX_LOCAL_SERVER);
        if (FAILED(hr)) return false;
        if (!NeedsReadyScanner()) return true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadyMs);
        while (std::chrono::steady_clock::now() < deadline) {
            // The pointer is emptied before each try, since requestScannerMgr writes a new one
            // into it and the old reference would be lost.
            scanner_.Release();
            hr = watchdog_->requestScannerMgr(&scanner_);
            // S_FALSE also passes SUCCEEDED, so readiness is compared with S_OK itself.
            if (SUCCEEDED(hr) && scanner_->isReady() == S_OK) return true;
            // There is no sleep between the tries: the loop polls until the scanner is ready or
            // kReadyMs, 60 seconds, have passed.
            std::this_thread::yield();
        }
        return false;
    }

    void StopService()
    {
        // The process id is read before the stop, because a stopped service no longer reports one
        // and the wait and the kill below need it.
        const SERVICE_STATUS_PROCESS status = Query(kService);
        // Id 0 must not reach kill, which would then signal the whole process group of the test.
        if (status.dwCurrentState == SERVICE_STOPPED || status.dwProcessId == 0) return;
        Platform("sc stop ubrasvc");
        // Up to 30 seconds for the state, then up to 10 for the process to end. If the first wait
        // fails, the second is skipped and SIGKILL follows directly.
        if (!WaitForState(kService, SERVICE_STOPPED, 30000) || !WaitForProcessExit(status.dwProcessId, 10000))
            ::kill(static_cast<pid_t>(status.dwProcessId), SIGKILL);
    }

    int Platform(const std::string& arguments, std::string* output = nullptr)
    {
        std::string ignored;
        return testsupport::RunCommand(Quote(testsupport::ProgramPath("platform")) + " " + arguments,
                                       output ? output : &ignored, true);
    }

    // curl through the proxy; the exit code, with what it printed.
    int Curl(const std::string& arguments, std::string* output = nullptr)
    {
        std::string ignored;
        return testsupport::RunCommand("curl -s -S --max-time 120 " + proxy_.ProxyOption() + " " + arguments,
                                       output ? output : &ignored, true);
    }

    // Both origins serve www_, so one file can be had as /name from nginx and as /file/name from
    // the Python origin.
    std::string File(const std::string& name, const std::string& content)
    {
        testsupport::WriteFile(www_ + "/" + name, content);
        return www_ + "/" + name;
    }
    // Reads below root_, where the clients write their output, and not below www_, so a comparison
    // sees what came through the proxy.
    std::string Fetched(const std::string& name) { return testsupport::ReadFile(root_ / name); }

    // Asks the configuration manager for one settings object and gives it as interface I. A null
    // pointer means that a step failed, so callers check it first. The manager is kept in cfg_,
    // because the caller commits its changes through it.
    template <class I>
    CComPtr<I> Subset(ULONG subset, RequestTypeT type)
    {
        CComPtr<ICfgMgr> cfg;
        CComPtr<IUnknown> object;
        CComPtr<I> typed;
        if (FAILED(watchdog_->requestCfgMgr(&cfg)) || FAILED(cfg->requestObject(subset, type, &object))) return typed;
        object->QueryInterface(UUIDOF(I), reinterpret_cast<void**>(&typed));
        cfg_ = cfg;
        return typed;
    }

    void SetTrickle(LONG delaySeconds, LONG holdBackPercent)
    {
        auto http = Subset<IRulvanePropertyEx>(PSS_RulvaneEx, requestWrite);
        ASSERT_TRUE(http);
        ASSERT_EQ(http->setTrickleDelay(delaySeconds), S_OK);
        ASSERT_EQ(http->setHoldBackPercent(holdBackPercent), S_OK);
        ASSERT_EQ(cfg_->commitObject(http), S_OK);
    }

    // Declared first among these members, so destroyed last: COM must outlive the interface
    // pointers below.
    ComApartment apartment_;
    SystemInstall install_{root_};
    std::string www_;
    webtest::PythonOrigin origin_;
    webtest::Nginx nginx_;
    webtest::ProxyProcess proxy_;
    CComPtr<IWatchdog> watchdog_;
    CComPtr<IScannerMgr> scanner_;
    CComPtr<ICfgMgr> cfg_;
};

// The scripted engine in the place of libclamav: files whose whole content
// is listed get their verdict after a delay.
class WebProxyScriptedEngine : public WebProxyEndToEnd {
protected:
    // Runs on the installed root before the service starts, so the scanner finds the scripted
    // engine registered and its script in place.
    void Prepare() override
    {
        std::string output;
        ASSERT_EQ(Platform("regsvr " + Quote(testsupport::LibraryPath("libScriptedScanEngine.so")), &output), 0) << output;
        testsupport::WriteFile(install_.BasesFolder() + "/script.txt", Script());
    }
    // The contents must be the same text, byte for byte, as the tests write to slow.bin and
    // late.bin, or their verdicts are not delayed.
    virtual std::string Script() const
    {
        return "match slow-scan-content 0 - 6000\nmatch late-verdict-content 0 - 5000\n";
    }
};

// A machine whose databases folder is empty: the scanner cannot scan, and
// the web filter must pump responses through instead of holding them.
class WebProxyWithoutDatabases : public WebProxyEndToEnd {
protected:
    void Prepare() override
    {
        for (const auto& entry : std::filesystem::directory_iterator(install_.BasesFolder()))
            std::filesystem::remove_all(entry.path());
    }
    // Otherwise StartService would poll a scanner without databases until its deadline, and SetUp
    // would fail.
    bool NeedsReadyScanner() const override { return false; }
};

TEST_F(WebProxyWithoutDatabases, ResponsesPassUnscannedOnEveryConnection)
{
    const std::string eicar = enginetest::EicarText();
    File("eicar.com", eicar);
    // Each curl is a new connection, whose context asks the scanner anew.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::string output;
        // The limit is 30 seconds in place of the 120 of Curl(), so a response held for a verdict
        // fails the test sooner. The query makes each round a URL of its own: ?0, ?1, ?2.
        ASSERT_EQ(testsupport::RunCommand("curl -s -S --max-time 30 " + proxy_.ProxyOption() + " -o " +
                                              Quote(root_ / "got.bin") + " " +
                                              Quote(origin_.Url("/file/eicar.com?" + std::to_string(round))),
                                          &output, true),
                  0)
            << output;
        EXPECT_EQ(Fetched("got.bin"), eicar);
    }
}

TEST_F(WebProxyEndToEnd, CleanBodiesArriveByteExactThroughCurlAndWget)
{
    // An empty body, a single byte, 8 KiB with one byte less and one more, 7 bytes over 64 KiB
    // (65536 + 7) and 1 MiB.
    const size_t sizes[] = {0, 1, 8191, 8192, 8193, 65543, 1 << 20};
    for (size_t size : sizes) {
        const std::string name = "clean-" + std::to_string(size) + ".bin";
        const std::string content = webtest::RandomBytes(size, static_cast<unsigned>(size) + 1);
        File(name, content);
        for (const std::string& url : {nginx_.Url("/" + name), origin_.Url("/file/" + name)}) {
            SCOPED_TRACE(url);
            ASSERT_EQ(Curl("-o " + Quote(root_ / "got.bin") + " " + Quote(url)), 0);
            // EXPECT_TRUE on the comparison, unlike EXPECT_EQ, does not print up to a megabyte of
            // binary data when it fails.
            EXPECT_TRUE(Fetched("got.bin") == content) << "curl, " << size << " bytes";
            std::string output;
            // With -t 1 wget makes one try only, so a broken transfer cannot be hidden by a retry.
            ASSERT_EQ(testsupport::RunCommand("wget -q -T 60 -t 1 -e use_proxy=yes -e http_proxy=127.0.0.1:" +
                                                  std::to_string(proxy_.port()) + " -O " + Quote(root_ / "wget.bin") +
                                                  " " + Quote(url),
                                              &output, true),
                      0)
                << output;
            EXPECT_TRUE(Fetched("wget.bin") == content) << "wget, " << size << " bytes";
        }
    }
    // 50 MB from nginx.
    const std::string big = webtest::RandomBytes(50u << 20, 50);
    // 50u << 20 is 52428800 bytes. The copy fetched below has the same name but lies in root_, not
    // in www_.
    File("big.bin", big);
    ASSERT_EQ(Curl("-o " + Quote(root_ / "big.bin") + " " + Quote(nginx_.Url("/big.bin"))), 0);
    EXPECT_TRUE(Fetched("big.bin") == big);
}

TEST_F(WebProxyEndToEnd, KeepAliveChunkedHeadAndNotModified)
{
    const std::string a = webtest::RandomBytes(30000, 1);
    const std::string b = webtest::RandomBytes(5000, 2);
    File("a.bin", a);
    File("b.bin", b);
    // Several URLs over one connection to the proxy: only the first connects.
    std::string output;
    ASSERT_EQ(Curl("-w '%{num_connects}\\n' -o " + Quote(root_ / "1") + " " + Quote(nginx_.Url("/a.bin")) + " -o " +
                       Quote(root_ / "2") + " " + Quote(nginx_.Url("/b.bin")) + " -o " + Quote(root_ / "3") + " " +
                       Quote(nginx_.Url("/a.bin")),
                   &output),
              0);
    EXPECT_EQ(output, "1\n0\n0\n");
    EXPECT_TRUE(Fetched("1") == a);
    EXPECT_TRUE(Fetched("2") == b);
    EXPECT_TRUE(Fetched("3") == a);

    // A chunked response arrives whole, chunking and all.
    ASSERT_EQ(Curl("-o " + Quote(root_ / "c") + " " + Quote(origin_.Url("/chunked/a.bin"))), 0);
    EXPECT_TRUE(Fetched("c") == a);

    // HEAD then GET on one connection: the head keeps the length, the GET
    // that follows is answered whole.
    const std::string url = nginx_.Url("/a.bin");
    const std::string host = "127.0.0.1:" + std::to_string(nginx_.port());
    // Both requests are handed over as one text. The Connection: close of the GET lets the
    // exchange end with the second answer, not with the 30 second limit.
    RawResponse both = RawExchange(proxy_.port(),
                                   "HEAD " + url + " HTTP/1.1\r\nHost: " + host + "\r\n\r\nGET " + url +
                                       " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n",
                                   30000);
    ASSERT_TRUE(both.closed);
    EXPECT_EQ(both.header("Content-Length"), "30000");
    // The search starts at 5 to pass over the status line of the HEAD answer at offset 0. That
    // answer has no body, so the next match begins the answer to the GET.
    const size_t second = both.bytes.find("HTTP/1.1 200", 5);
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(both.bytes.substr(both.bytes.find("\r\n\r\n", second) + 4), a);

    // 304 to a revalidation.
    output.clear();
    ASSERT_EQ(Curl("-o /dev/null -w '%{http_code}' -H 'If-None-Match: \"v1\"' " + Quote(origin_.Url("/etag/a.bin")),
                   &output),
              0);
    EXPECT_EQ(output, "304");
}

TEST_F(WebProxyEndToEnd, InfectedFileGetsTheBlockPageThenTheHistoryRefusesItAtOnce)
{
    File("eicar.com", enginetest::EicarText());
    const std::string path = "/file/eicar.com";
    std::string page;
    ASSERT_EQ(Curl(Quote(origin_.Url(path + "?x=<b>")), &page), 0);
    EXPECT_NE(page.find("infected"), std::string::npos) << page;
    EXPECT_NE(page.find("Test.EICAR"), std::string::npos) << page;
    // The URL is in the page escaped.
    EXPECT_NE(page.find("x=&lt;b&gt;"), std::string::npos) << page;
    // This holds only as long as the page's own markup uses no bold tag either.
    EXPECT_EQ(page.find("<b>"), std::string::npos) << page;
    EXPECT_EQ(page.find("EICAR-STANDARD"), std::string::npos);
    EXPECT_EQ(origin_.Hits(path), 1);

    // A new connection: the history answers, the origin sees nothing.
    RawResponse again = RawExchange(proxy_.port(), webtest::GetRequest(origin_.Url(path + "?x=<b>")), 30000);
    ASSERT_TRUE(again.closed);
    EXPECT_EQ(again.status(), 200);
    EXPECT_EQ(again.header("Connection"), "close");
    EXPECT_NE(again.body().find("Test.EICAR"), std::string::npos);
    EXPECT_EQ(origin_.Hits(path), 1);
}

TEST_F(WebProxyEndToEnd, TrustedServerAndSkippedTypePassUnscanned)
{
    {
        auto policies = Subset<IPolicies>(PSS_GroupsPolicies, requestWrite);
        ASSERT_TRUE(policies);
        GUID policy{};
        ASSERT_EQ(policies->getDefaultPolicyID(&policy), S_OK);
        ServerInfoT server{};
        // The strings remain the test's own: they are freed once addHttpServer has returned.
        server.name = SysAllocString(u"loopback by name");
        server.type = serverDomain;
        server.domainName = SysAllocString(u"localhost");
        ASSERT_EQ(policies->addHttpServer(policy, server), S_OK);
        SysFreeString(server.name);
        SysFreeString(server.domainName);
        ObjectTypeInfoT gif{};
        gif.name = SysAllocString(u"GIF pictures");
        gif.type = otypeGif;
        ASSERT_EQ(policies->addHttpObjectType(policy, gif), S_OK);
        SysFreeString(gif.name);
        ASSERT_EQ(cfg_->commitObject(policies), S_OK);
    }
    // From the trusted server even an infected file passes.
    const std::string eicar = enginetest::EicarText();
    File("eicar.com", eicar);
    const std::string trusted = "http://localhost:" + std::to_string(origin_.port()) + "/file/eicar.com";
    ASSERT_EQ(Curl("-o " + Quote(root_ / "t") + " " + Quote(trusted)), 0);
    EXPECT_EQ(Fetched("t"), eicar);
    // A user part naming the trusted server does not make another one trusted.
    RawResponse borrowed = RawExchange(
        proxy_.port(), webtest::GetRequest("http://localhost@127.0.0.1:" + std::to_string(origin_.port()) + "/file/eicar.com"),
        30000);
    EXPECT_NE(borrowed.body().find("Test.EICAR"), std::string::npos) << borrowed.bytes;

    // A skipped type passes whatever it holds, large or not.
    const std::string gif = "GIF89a" + webtest::RandomBytes(300000, 9) + eicar;
    File("picture.gif", gif);
    ASSERT_EQ(Curl("-o " + Quote(root_ / "g") + " " + Quote(nginx_.Url("/picture.gif"))), 0);
    EXPECT_TRUE(Fetched("g") == gif);
    // The same bytes under another type are scanned.
    File("picture.bin", "XIF89a" + gif.substr(6));
    std::string page;
    // Only the first byte and the extension differ from the picture, and now the EICAR text at the
    // end is found.
    ASSERT_EQ(Curl(Quote(nginx_.Url("/picture.bin")), &page), 0);
    EXPECT_NE(page.find("Test.EICAR"), std::string::npos);
}

TEST_F(WebProxyEndToEnd, PartialContentGetsTheRangeRefusal)
{
    File("range.bin", webtest::RandomBytes(5000, 3));
    const std::string host = "127.0.0.1:" + std::to_string(nginx_.port());
    RawResponse nginx = RawExchange(proxy_.port(),
                                    "GET " + nginx_.Url("/range.bin") + " HTTP/1.1\r\nHost: " + host +
                                        "\r\nRange: bytes=0-99\r\n\r\n",
                                    30000);
    // bytes=0-99 asks for 100 of the 5000 bytes. None of them may arrive, as a part cannot be
    // judged for the whole file.
    EXPECT_EQ(nginx.bytes, kRangeRefusal);
    EXPECT_TRUE(nginx.closed);
    // Here the client asks for no range: the origin's own partial answer is enough for the
    // refusal.
    RawResponse python = RawExchange(proxy_.port(), webtest::GetRequest(origin_.Url("/partial/range.bin")), 30000);
    EXPECT_EQ(python.bytes, kRangeRefusal);
}

TEST_F(WebProxyEndToEnd, SlowOriginIsTrickledUpToTheHeldBackShareThenCompletedOrCut)
{
    SetTrickle(1, 10);
    const size_t size = 1 << 20;
    const std::string clean = webtest::RandomBytes(size, 4);
    // 68 is the length of the EICAR text, so both files are exactly 1 MiB and the infected part is
    // the last 68 bytes.
    const std::string infected = webtest::RandomBytes(size - 68, 5) + enginetest::EicarText();
    File("slow-clean.bin", clean);
    File("slow-infected.bin", infected);

    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    Clock::time_point firstByte{};
    RawResponse passed = RawExchange(proxy_.port(),
                                     webtest::GetRequest(origin_.Url("/slow/slow-clean.bin?pieces=16&delay=200")), 60000, 0,
                                     [&](size_t) {
                                         // Called as data comes in; the zero time point means that
                                         // none has come yet, so only the first call is kept.
                                         if (firstByte == Clock::time_point{}) firstByte = Clock::now();
                                     });
    // 16 pieces with 200 ms for each take about 3.2 seconds, while trickling may begin after 1.
    // The first byte must come more than 800 ms before the end, here within about 2.4 seconds.
    const auto end = Clock::now();
    ASSERT_TRUE(passed.closed);
    EXPECT_TRUE(passed.body() == clean);
    // Bytes went out while the origin was still sending: trickled.
    EXPECT_LT(firstByte - start, (end - start) - std::chrono::milliseconds(800));

    // An infected tail: the client has at most 90 % (and one read-out
    // buffer) of it, then the connection is reset.
    RawResponse cut = RawExchange(proxy_.port(),
                                  webtest::GetRequest(origin_.Url("/slow/slow-infected.bin?pieces=16&delay=200")), 60000);
    // The headers and part of the body are already out, so a block page is no longer possible; a
    // reset tells the client that the body is incomplete.
    EXPECT_TRUE(cut.reset) << "ended " << (cut.closed ? "normally" : "by time-out");
    EXPECT_GT(cut.body().size(), 0u);
    // 1048576 * 9 / 10 is 943718, and 8196 more makes 951914. At least the last 96662 bytes, with
    // the EICAR text among them, are thus held back.
    EXPECT_LE(cut.body().size(), size * 9 / 10 + 8196);
    EXPECT_TRUE(infected.compare(0, cut.body().size(), cut.body()) == 0);
}

TEST_F(WebProxyEndToEnd, ResponsesPassUnscannedWhileTheServiceIsStoppedAndAreScannedAgainAfter)
{
    File("eicar.com", enginetest::EicarText());
    // Stopped and kept from starting: activating the watchdog fails.
    const std::string key = "'HKLM\\SYSTEM\\CurrentControlSet\\Services\\ubrasvc'";
    // Start value 4 is disabled, so an attempt to activate the watchdog cannot bring the service
    // back; 3, set further down, is start on demand.
    ASSERT_EQ(Platform("reg add " + key + " /v Start /t REG_DWORD /d 4 /f"), 0);
    // These are let go before the service ends; StartService fetches new ones later.
    scanner_.Release();
    watchdog_.Release();
    StopService();
    ASSERT_EQ(Query(kService).dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    // One connection to the proxy for both requests: the second, after the
    // service is back, is scanned on the same connection.
    const std::string url = origin_.Url("/file/eicar.com");
    const std::string host = "127.0.0.1:" + std::to_string(origin_.port());
    webtest::KeepAliveClient client;
    ASSERT_TRUE(client.Connect(proxy_.port()));
    std::string first;
    ASSERT_TRUE(client.Get(url, host, &first));
    EXPECT_NE(first.find(enginetest::EicarText()), std::string::npos) << first;
    ASSERT_EQ(Platform("reg add " + key + " /v Start /t REG_DWORD /d 3 /f"), 0);
    // Succeeds only when the scanner is ready, so the next request can be scanned.
    ASSERT_TRUE(StartService());
    std::string second;
    ASSERT_TRUE(client.Get(url + "?again", host, &second));
    EXPECT_NE(second.find("Test.EICAR"), std::string::npos) << second;
    EXPECT_EQ(second.find("EICAR-STANDARD"), std::string::npos);
}

TEST_F(WebProxyEndToEnd, ConnectTunnelIsRelayedUnscannedAndLogged)
{
    const std::string eicar = enginetest::EicarText();
    File("eicar.com", eicar);
    // -p makes curl open a CONNECT tunnel even for a plain http URL.
    ASSERT_EQ(Curl("-p -o " + Quote(root_ / "tunnel") + " " + Quote(origin_.Url("/file/eicar.com"))), 0);
    EXPECT_EQ(Fetched("tunnel"), eicar);
    // The log is read after the proxy has ended, when it adds nothing more to it.
    ASSERT_TRUE(proxy_.Stop());
    const std::string log = testsupport::ReadFile(root_ / "webproxy.log");
    EXPECT_NE(log.find("CONNECT 127.0.0.1 -> 127.0.0.1:" + std::to_string(origin_.port())), std::string::npos) << log;
}

TEST_F(WebProxyEndToEnd, ManyConcurrentClientsAreAllServedWhole)
{
    constexpr int kFiles = 50;
    std::vector<std::string> contents;
    for (int i = 0; i < kFiles; ++i) {
        // Lengths run from 16384 to 16433 and the contents differ too, so a client that got
        // another client's file is noticed.
        contents.push_back(webtest::RandomBytes(16384 + i, 100 + i));
        File("many-" + std::to_string(i) + ".bin", contents.back());
    }
    std::atomic<int> whole{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kManyClients; ++c) {
        // c is copied because the loop goes on changing it; the rest is shared by reference and
        // lives until the joins. contents is only read from here on, so it needs no lock.
        clients.emplace_back([&, c] {
            const int file = c % kFiles;
            RawResponse got =
                RawExchange(proxy_.port(), webtest::GetRequest(nginx_.Url("/many-" + std::to_string(file) + ".bin")), 90000);
            if (got.closed && got.status() == 200 && got.body() == contents[file]) ++whole;
        });
    }
    for (std::thread& t : clients) t.join();
    EXPECT_EQ(whole.load(), kManyClients);
}

TEST_F(WebProxyScriptedEngine, ASlowScanHoldsOnlyItsOwnClient)
{
    File("slow.bin", "slow-scan-content");
    File("quick.bin", webtest::RandomBytes(20000, 6));
    std::atomic<bool> slowDone{false};
    auto slow = std::async(std::launch::async, [&] {
        RawResponse r = RawExchange(proxy_.port(), webtest::GetRequest(nginx_.Url("/slow.bin")), 60000);
        // Set only after the whole exchange, so false means that the client is still waiting.
        slowDone = true;
        return r;
    });
    // The other client is served while the first waits for its verdict.
    for (int i = 0; i < 3; ++i) {
        RawResponse quick = RawExchange(proxy_.port(), webtest::GetRequest(nginx_.Url("/quick.bin")), 30000);
        EXPECT_EQ(quick.status(), 200);
        EXPECT_EQ(quick.body().size(), 20000u);
    }
    // Three full downloads have finished by now; had the slow scan blocked the proxy, they would
    // have ended only after it.
    EXPECT_FALSE(slowDone.load());
    RawResponse held = slow.get();
    EXPECT_EQ(held.body(), "slow-scan-content");
}

TEST_F(WebProxyScriptedEngine, AVerdictThatDoesNotComeInTimeGivesTheErrorPage)
{
    std::string output;
    ASSERT_EQ(Platform("reg add 'HKLM\\SOFTWARE\\Vornel\\Ubraweb' /v VerdictWait /t REG_DWORD /d 1 /f", &output), 0)
        << output;
    // SetUp has already started a proxy; a new process is started so that the changed VerdictWait
    // counts.
    proxy_.Stop();
    ASSERT_TRUE(StartProxy());
    File("late.bin", "late-verdict-content");
    RawResponse page = RawExchange(proxy_.port(), webtest::GetRequest(nginx_.Url("/late.bin")), 30000);
    EXPECT_EQ(page.status(), 200);
    EXPECT_EQ(page.header("Connection"), "close");
    EXPECT_EQ(page.body().find("late-verdict-content"), std::string::npos);
    // The error page shows E_FAIL, whose value is 0x80004005.
    EXPECT_NE(page.body().find("0x80004005"), std::string::npos) << page.bytes;
}

}  // namespace
