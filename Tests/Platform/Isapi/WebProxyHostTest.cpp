// The web-proxy host: its URL and framing rules as tables, and the program
// itself (`platform webproxy`) between curl or plain sockets and the tests'
// Python origin, with the scripted filter saying what each notification
// answers and recording what it was given.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "Platform/Isapi/HttpFramer.h"
#include "Platform/Isapi/ProxyUrl.h"
#include "TestRoot.h"
#include "WebPeers.h"

using webtest::RawExchange;
using webtest::RawResponse;

namespace {

// Makes one shell word of a path or URL; the text must not hold a single quote itself.
std::string Quote(const std::string& text) { return "'" + text + "'"; }

// --- URLs -----------------------------------------------------------------

struct UrlCase {
    const char* target;
    // When false, the parser must refuse the target and the remaining fields are not compared,
    // which is why the table leaves them empty.
    bool ok;
    const char* host;
    const char* port;
    const char* originForm;
};

class AbsoluteUrls : public ::testing::TestWithParam<UrlCase> {};

TEST_P(AbsoluteUrls, ServerIsTheAuthorityAfterTheUserPart)
{
    webproxy::AbsoluteUrl url;
    ASSERT_EQ(webproxy::ParseAbsoluteUrl(GetParam().target, &url), GetParam().ok);
    if (!GetParam().ok) return;
    EXPECT_EQ(url.authority.host, GetParam().host);
    EXPECT_EQ(url.authority.port, GetParam().port);
    EXPECT_EQ(url.originForm, GetParam().originForm);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, AbsoluteUrls,
    ::testing::Values(UrlCase{"http://h/p?q", true, "h", "80", "/p?q"}, UrlCase{"HTTP://h:8080", true, "h", "8080", "/"},
                      UrlCase{"http://h?q", true, "h", "80", "/?q"}, UrlCase{"http://h/p#frag", true, "h", "80", "/p"},
                      UrlCase{"http://trusted@evil:81/x", true, "evil", "81", "/x"},
                      UrlCase{"http://a:b@h/x", true, "h", "80", "/x"},
                      UrlCase{"http://[::1]:9/x", true, "::1", "9", "/x"}, UrlCase{"http://[::1/x", false, "", "", ""},
                      UrlCase{"http://h:0/", false, "", "", ""}, UrlCase{"http://h:99999/", false, "", "", ""},
                      UrlCase{"http://h:8a/", false, "", "", ""}, UrlCase{"http:///x", false, "", "", ""},
                      UrlCase{"https://h/", false, "", "", ""}, UrlCase{"/origin/form", false, "", "", ""},
                      UrlCase{"http://h\\@trusted/", false, "", "", ""}));

// --- Framing --------------------------------------------------------------

struct FramingCase {
    const char* name;
    webproxy::HttpFramer::Kind kind;
    // Set for the answer to a HEAD request: the framer cannot see that from the response itself
    // and has to be told.
    bool noBody;
    std::string message;
    std::string after;  // the bytes that follow it in the stream
    bool endOfStream;   // the end of the stream is needed to end it
};

class Framing : public ::testing::TestWithParam<FramingCase> {};

TEST_P(Framing, MessageEndsWhereItsFramingSaysInAnySplit)
{
    const FramingCase& c = GetParam();
    const std::string stream = c.message + c.after;
    // Feeding the stream whole and in pieces of 1, 3 and 7 bytes puts the cuts inside line ends,
    // header names and chunk sizes, where a parser that forgets its state between calls would go
    // wrong.
    for (size_t piece : {stream.size(), size_t(1), size_t(3), size_t(7)}) {
        SCOPED_TRACE(piece);
        webproxy::HttpFramer framer(c.kind, 1 << 16);
        if (c.noBody) framer.expectNoBody();
        size_t mine = 0;
        for (size_t at = 0; at < stream.size() && !framer.done(); at += piece) {
            // feed returns how many of the offered bytes belong to the message. For the "length"
            // case the sum must be 43 of the 47 bytes in the stream, leaving "NEXT" untouched.
            mine += framer.feed(stream.data() + at, std::min(piece, stream.size() - at));
            ASSERT_FALSE(framer.failed()) << framer.failure();
        }
        if (c.endOfStream) {
            // Without a length or chunks the framer cannot know that the body is complete until
            // end() tells it that the stream is over.
            EXPECT_FALSE(framer.done());
            framer.end();
        }
        EXPECT_TRUE(framer.done());
        EXPECT_EQ(mine, c.message.size());
    }
}

using K = webproxy::HttpFramer::Kind;
const std::string kResponse = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
// Two rows announce a body that never comes: "head_response" relies on expectNoBody, while
// "not_modified" must be recognised by its status 304 alone.
INSTANTIATE_TEST_SUITE_P(
    Messages, Framing,
    ::testing::Values(
        FramingCase{"length", K::response, false, kResponse, "NEXT", false},
        FramingCase{"chunked", K::response, false,
                    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", "X", false},
        FramingCase{"to_the_end", K::response, false, "HTTP/1.0 200 OK\r\n\r\nall of it", "", true},
        FramingCase{"head_response", K::response, true, "HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\n", "X", false},
        FramingCase{"not_modified", K::response, false, "HTTP/1.1 304 Not Modified\r\nContent-Length: 9\r\n\r\n", "X",
                    false},
        FramingCase{"request_with_body", K::request, false,
                    "POST http://h/ HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc", "GET", false},
        FramingCase{"request_without_body", K::request, false, "GET http://h/ HTTP/1.1\r\nHost: h\r\n\r\n", "GET",
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FramingLimits, HeadBeyondTheLimitFails)
{
    webproxy::HttpFramer framer(K::request, 1024);
    const std::string head = "GET http://h/ HTTP/1.1\r\nX: " + std::string(2000, 'x') + "\r\n\r\n";
    framer.feed(head.data(), head.size());
    EXPECT_TRUE(framer.failed());
    // A separate flag lets a caller tell an oversized head from a malformed one.
    EXPECT_TRUE(framer.headTooLarge());
}

TEST(FramingLimits, ConflictingLengthsFail)
{
    webproxy::HttpFramer framer(K::response, 1024);
    // The six bytes of "hello!" would satisfy either length, so the failure comes from the
    // contradiction and not from missing data.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!";
    framer.feed(head.data(), head.size());
    EXPECT_TRUE(framer.failed());
}

// --- The program with the scripted filter ---------------------------------

class ProxyHost : public testsupport::PlatformTest {
protected:
    void SetUp() override
    {
        if (!webtest::HaveProgram("curl")) GTEST_SKIP() << "curl is missing";
        www_ = root_ / "www";
        testsupport::RunCommand("mkdir -p " + Quote(www_));
        testsupport::WriteFile(www_ + "/small.txt", "small body\n");
        // One MiB, so that the response passes the filter in more than one block; the tests that
        // interfere after the first block depend on it.
        big_ = webtest::RandomBytes(1 << 20, 11);
        testsupport::WriteFile(www_ + "/big.bin", big_);
        ASSERT_TRUE(origin_.Start(www_));
    }

    // Starts the proxy with the scripted filter and this script.
    void Start(const std::string& script, bool withFilter = true)
    {
        // The script has to be on disk before the proxy starts, because the filter loads it when
        // it reports its version. Both paths reach the filter through the environment the proxy
        // inherits.
        testsupport::WriteFile(root_ / "script.txt", script);
        ::setenv("SCRIPTED_FILTER_SCRIPT", (root_ / "script.txt").c_str(), 1);
        ::setenv("SCRIPTED_FILTER_LOG", (root_ / "filter.log").c_str(), 1);
        std::vector<std::string> arguments;
        if (withFilter) arguments = {"--filter", testsupport::LibraryPath("libScriptedWebFilter.so")};
        ASSERT_TRUE(proxy_.Start(arguments, root_ / "debug.txt")) << proxy_.Output();
        ::unsetenv("SCRIPTED_FILTER_SCRIPT");
        ::unsetenv("SCRIPTED_FILTER_LOG");
    }

    std::string FilterLog()
    {
        // The filter creates the file with its first entry, so a missing file means that it was
        // not called. Tests that expect the closing entries stop the proxy before reading.
        const std::string path = root_ / "filter.log";
        return testsupport::FileExists(path) ? testsupport::ReadFile(path) : "";
    }
    int Lines(const std::string& log, const std::string& prefix)
    {
        std::istringstream in(log);
        std::string line;
        int count = 0;
        while (std::getline(in, line)) count += line.rfind(prefix, 0) == 0;
        return count;
    }
    int Curl(const std::string& arguments, std::string* output = nullptr)
    {
        // Collects the output of callers that do not want it; the return value is curl's exit
        // code.
        std::string ignored;
        return testsupport::RunCommand("curl -s --max-time 60 " + proxy_.ProxyOption() + " " + arguments,
                                       output ? output : &ignored);
    }

    std::string www_;
    std::string big_;
    // Declared before the proxy and so destroyed after it: the proxy goes down while its server is
    // still running.
    webtest::PythonOrigin origin_;
    webtest::ProxyProcess proxy_;
};

TEST_F(ProxyHost, NotificationsComeInTheirOrderForEachRequestOfAConnection)
{
    Start("");
    const std::string url = origin_.Url("/file/small.txt");
    std::string output;
    // Two URLs in one curl command share a connection to the proxy, so a single SESSION must
    // follow both requests.
    ASSERT_EQ(Curl(Quote(url) + " " + Quote(url + "?2"), &output), 0);
    EXPECT_EQ(output, "small body\nsmall body\n");
    ASSERT_TRUE(proxy_.Stop());
    const std::string log = FilterLog();
    std::istringstream in(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_GE(lines.size(), 7u) << log;
    EXPECT_EQ(lines[0], "PREPROC " + url + " 127.0.0.1");
    EXPECT_EQ(lines[1].rfind("RAW ", 0), 0u);
    // How many RAW entries a response gives depends on how it is split into blocks, so they are
    // skipped and not counted.
    size_t i = 1;
    while (i < lines.size() && lines[i].rfind("RAW ", 0) == 0) ++i;
    EXPECT_EQ(lines[i], "END");
    EXPECT_EQ(lines[i + 1], "PREPROC " + url + "?2 127.0.0.1");
    EXPECT_EQ(lines[lines.size() - 2], "SESSION");
    EXPECT_EQ(lines.back(), "TERMINATE");
}

TEST_F(ProxyHost, FilterAnsweringTheRequestKeepsTheServerUnasked)
{
    // The doubled backslashes put the characters \r\n into the script as text, which the filter
    // turns into line ends; real ones would break the one-line script entry. Content-Length 6 is
    // the length of "filter".
    Start("preproc keep write HTTP/1.1 200 OK\\r\\nContent-Length: 6\\r\\n\\r\\nfilter");
    const std::string url = origin_.Url("/file/small.txt");
    std::string output;
    // num_connects is the number of new connections a transfer needed: 1 for the first and 0 for
    // the second, which reuses it.
    ASSERT_EQ(Curl("-w ' %{num_connects}' " + Quote(url) + " " + Quote(url), &output), 0);
    // Both answered by the filter over one connection.
    EXPECT_EQ(output, "filter 1filter 0");
    EXPECT_EQ(origin_.Hits("/file/small.txt"), 0);
}

TEST_F(ProxyHost, ErrorBeforeAnyByteGivesAnErrorReply)
{
    // The first raw block already fails, so nothing has gone to the client and a complete error
    // reply is still possible.
    Start("raw error");
    RawResponse r = RawExchange(proxy_.port(), webtest::GetRequest(origin_.Url("/file/small.txt")), 30000);
    EXPECT_EQ(r.status(), 500);
    EXPECT_TRUE(r.closed);
}

TEST_F(ProxyHost, ErrorAfterPartOfTheResponseResetsTheConnection)
{
    // The first block passes and the second fails. The status line is already out by then, so a
    // reset is the one way left to tell the client that the response is broken.
    Start("raw error after 1");
    RawResponse r = RawExchange(proxy_.port(), webtest::GetRequest(origin_.Url("/file/big.bin")), 30000);
    EXPECT_TRUE(r.reset);
    EXPECT_GT(r.bytes.size(), 0u);
    EXPECT_LT(r.body().size(), big_.size());
}

TEST_F(ProxyHost, ShortenedResponseResetsTheConnection)
{
    // The filter drops a block: what the client got is less than the
    // response's length, and it must not take it for the whole file.
    Start("raw next after 1 drop");
    RawResponse r = RawExchange(proxy_.port(), webtest::GetRequest(origin_.Url("/file/big.bin")), 30000);
    EXPECT_TRUE(r.reset);
    EXPECT_LT(r.body().size(), big_.size());
}

TEST_F(ProxyHost, DisabledRawDataIsRelayedWithoutTheFilter)
{
    // The flags are read as hex and turned off during the first raw call. That call is still
    // logged, hence one RAW entry, while END keeps coming because it was not disabled.
    Start("raw next disable 400");
    std::string output;
    ASSERT_EQ(Curl("-o " + Quote(root_ / "got") + " " + Quote(origin_.Url("/file/big.bin"))), 0);
    // Compared inside EXPECT_TRUE, so a mismatch does not print a megabyte of binary data.
    EXPECT_TRUE(testsupport::ReadFile(root_ / "got") == big_);
    ASSERT_TRUE(proxy_.Stop());
    const std::string log = FilterLog();
    EXPECT_EQ(Lines(log, "RAW "), 1) << log;
    EXPECT_EQ(Lines(log, "END"), 1) << log;
}

TEST_F(ProxyHost, ConnectTunnelGetsNoNotification)
{
    Start("");
    std::string output;
    // -p makes curl open a CONNECT tunnel even for an http URL, so the request travels inside it
    // and yields no PREPROC or RAW entry. The end of the client's connection is still reported.
    ASSERT_EQ(Curl("-p " + Quote(origin_.Url("/file/small.txt")), &output), 0);
    EXPECT_EQ(output, "small body\n");
    ASSERT_TRUE(proxy_.Stop());
    const std::string log = FilterLog();
    EXPECT_EQ(Lines(log, "PREPROC"), 0) << log;
    EXPECT_EQ(Lines(log, "RAW"), 0) << log;
    EXPECT_EQ(Lines(log, "SESSION"), 1) << log;
}

TEST_F(ProxyHost, RequestsThatAreNoProxyRequestsAreRefused)
{
    Start("");
    // In order: a path without a server, a scheme the proxy does not take in a GET, a head beyond
    // the size limit, and a line that is no request. The filter must see none of them.
    struct Case {
        std::string request;
        int status;
    } cases[] = {
        {"GET /file/small.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400},
        {"GET https://127.0.0.1/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400},
        {"GET http://127.0.0.1/ HTTP/1.1\r\nX: " + std::string(70000, 'x') + "\r\n\r\n", 431},
        {"NOT HTTP AT ALL\r\n\r\n", 400},
    };
    for (const Case& c : cases) {
        RawResponse r = RawExchange(proxy_.port(), c.request, 30000);
        // Cuts the text in a failure message, as one request is over 70000 bytes long.
        EXPECT_EQ(r.status(), c.status) << c.request.substr(0, 40);
        EXPECT_TRUE(r.closed);
    }
    ASSERT_TRUE(proxy_.Stop());
    EXPECT_EQ(Lines(FilterLog(), "PREPROC"), 0);
}

TEST_F(ProxyHost, UnreachableServerGetsTheProxysReplyThroughTheFilter)
{
    Start("");
    // The port has just been released and nothing listens there, so the proxy's connection attempt
    // is refused.
    const int port = webtest::FreePort();
    RawResponse r = RawExchange(proxy_.port(), webtest::GetRequest("http://127.0.0.1:" + std::to_string(port) + "/"), 30000);
    EXPECT_EQ(r.status(), 502);
    ASSERT_TRUE(proxy_.Stop());
    // The proxy's own 502 reply goes through the filter like a server's response, as a single
    // block followed by the end of the request.
    EXPECT_EQ(Lines(FilterLog(), "RAW"), 1);
    EXPECT_EQ(Lines(FilterLog(), "END"), 1);
}

TEST_F(ProxyHost, RequestBodyAndKeptServerConnection)
{
    Start("", false);
    // A request body reaches the server whole (it answers the body's
    // SHA-256), and the connection serves the next request.
    std::string expected;
    // sha256sum prints the hash, spaces and the file name; cut keeps the hash and tr removes the
    // line end, so that it can be joined with the second answer below.
    ASSERT_EQ(testsupport::RunCommand("sha256sum " + Quote(www_ + "/big.bin") + " | cut -d' ' -f1 | tr -d '\\n'", &expected), 0);
    std::string output;
    // --next starts a fresh set of options for the following URL, so -s and the proxy have to be
    // given again.
    ASSERT_EQ(Curl("--data-binary @" + Quote(www_ + "/big.bin") + " " + Quote(origin_.Url("/upload")) + " --next -s " +
                       proxy_.ProxyOption() + " " + Quote(origin_.Url("/file/small.txt")),
                   &output),
              0);
    EXPECT_EQ(output, expected + "small body\n");
}

TEST_F(ProxyHost, ClientsBeyondTheLimitAreAnswered503)
{
    std::string output;
    // Sets the limit to one connection before the proxy is started.
    ASSERT_EQ(testsupport::RunCommand(Quote(testsupport::ProgramPath("platform")) +
                                          " reg add 'HKLM\\SYSTEM\\CurrentControlSet\\Services\\webproxy\\Parameters' "
                                          "/v MaxConnections /t REG_DWORD /d 1 /f",
                                      &output, true),
              0)
        << output;
    Start("", false);
    webtest::KeepAliveClient first;
    ASSERT_TRUE(first.Connect(proxy_.port()));
    std::string response;
    // A finished answer proves that the proxy has accepted this client. `first` stays connected
    // until the test ends and holds the only place, so the next connection must be turned away.
    ASSERT_TRUE(first.Get(origin_.Url("/file/small.txt"), "127.0.0.1", &response));
    RawResponse second = RawExchange(proxy_.port(), webtest::GetRequest(origin_.Url("/file/small.txt")), 30000);
    EXPECT_EQ(second.status(), 503);
}

}  // namespace
