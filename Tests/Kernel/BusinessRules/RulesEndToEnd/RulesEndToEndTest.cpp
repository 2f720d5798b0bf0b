// The rules objects as the filters use them, in this process, with the real
// service in a machine root of the test's own: HTTP connections pushed block
// by block and pulled as the sink asks, scanned by libclamav (or the scripted
// engine), and FTP transfers through the FTP rules object.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "Common/Codes/ResultCodes.h"
#include "FtpSink.h"
#include "HttpResponses.h"
#include "RulesSystem.h"
#include "ScriptedServers.h"
#include "TestDatabases.h"

namespace {

using namespace rulestest;

constexpr int kVerdictMs = 60000;

std::string StreamFile(const std::string& name) { return testsupport::ReadFile(std::string(UBRA_STREAMS_DIR) + "/" + name); }

// Slots of the counters: scans of the scanner, and the HTTP rules' bodies
// passed unscanned and handled.
constexpr int kScanned = 1;
constexpr int kHttpPassed = 18;
constexpr int kHttpHandled = 19;

class RulesEndToEnd : public RulesSystem {};

TEST_F(RulesEndToEnd, CleanBodiesOfEverySizeReachTheClientByteExact)
{
    const size_t sizes[] = {0, 1, 49999, 50000, 50001, 10u << 20};
    for (size_t size : sizes) {
        auto connection = Connection();
        const std::string body = CleanBody(size, static_cast<unsigned>(size));
        Exchange(*connection, Request("/file-" + std::to_string(size)), Response(body), 1,
                 size > 1000000 ? 65536 : 8192);
        const auto responses = ReadResponses(connection->toClient);
        ASSERT_EQ(responses.size(), 1u) << size;
        EXPECT_TRUE(responses[0].complete) << size;
        EXPECT_EQ(responses[0].body.size(), size);
        EXPECT_EQ(Sha256(responses[0].body), Sha256(body)) << size;
        EXPECT_EQ(connection->clientEnd, S_OK) << size;
        // The server closes: so does the client's side.
        ASSERT_EQ(connection->FromServer("", true), S_OK);
        EXPECT_EQ(connection->clientEnd, kGracefulEnd) << size;
        EXPECT_EQ(connection->Shutdown(), S_OK);
    }
    const auto counters = Counters();
    EXPECT_EQ(counters.at(kHttpHandled), std::size(sizes));  // the empty one unscanned, but handled
    EXPECT_EQ(counters.at(kScanned), std::size(sizes) - 1);
    EXPECT_EQ(StoreObjects(), 0u);
}

TEST_F(RulesEndToEnd, CapturedConnectionsKeepTheirResponses)
{
    for (const char* name : {"curl-nginx-keepalive", "curl-nginx-gzip-chunked", "curl-nginx-cookies"}) {
        const std::string requests = StreamFile(std::string(name) + ".requests");
        const std::string responses = StreamFile(std::string(name) + ".responses");
        const auto expected = ReadResponses(responses);
        ASSERT_FALSE(expected.empty()) << name;
        auto connection = Connection();
        // Small blocks, as a slow network delivers them.
        Exchange(*connection, requests, responses, expected.size(), 700);
        const auto received = ReadResponses(connection->toClient);
        ASSERT_EQ(received.size(), expected.size()) << name;
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(received[i].statusLine, expected[i].statusLine) << name << " " << i;
            EXPECT_EQ(Sha256(received[i].body), Sha256(expected[i].body)) << name << " " << i;
            EXPECT_EQ(received[i].Count("Set-Cookie"), expected[i].Count("Set-Cookie")) << name << " " << i;
            EXPECT_TRUE(received[i].complete) << name << " " << i;
        }
        EXPECT_EQ(connection->Shutdown(), S_OK);
    }
    EXPECT_EQ(StoreObjects(), 0u);
}

TEST_F(RulesEndToEnd, TheEicarFileIsReplacedAndTheHistoryAnswersTheNextRequest)
{
    const std::string request = Request("/eicar.com", "www.example.com");
    {
        auto connection = Connection();
        Exchange(*connection, request, Response(enginetest::EicarText()));
        const auto responses = ReadResponses(connection->toClient);
        ASSERT_EQ(responses.size(), 1u);
        EXPECT_NE(responses[0].body.find("Test.EICAR"), std::string::npos) << responses[0].body;
        EXPECT_NE(responses[0].body.find("www.example.com/eicar.com"), std::string::npos);
        EXPECT_EQ(responses[0].body.find("EICAR-STANDARD"), std::string::npos);
        EXPECT_EQ(connection->clientEnd, kGracefulEnd);  // the page ends the connection
    }
    const unsigned long long scans = Counters().at(kScanned);
    EXPECT_EQ(scans, 1u);
    // Within the history's life: the page again, without a scan.
    {
        auto connection = Connection();
        Exchange(*connection, request, Response(enginetest::EicarText()));
        const auto responses = ReadResponses(connection->toClient);
        ASSERT_EQ(responses.size(), 1u);
        EXPECT_NE(responses[0].body.find("Test.EICAR"), std::string::npos);
    }
    EXPECT_EQ(Counters().at(kScanned), scans);
    EXPECT_EQ(StoreObjects(), 0u);
}

TEST_F(RulesEndToEnd, TrustedServersAndSkippedTypesPassUnscanned)
{
    TrustHttpServer(Settings(), "192.0.2.9");
    SkipType(Settings(), otypeGif, false);
    const std::string eicar = enginetest::EicarText();
    {
        auto connection = Connection(u"192.0.2.9:8080");
        Exchange(*connection, Request("/trusted"), Response(eicar));
        ASSERT_EQ(ReadResponses(connection->toClient).size(), 1u);
        EXPECT_EQ(ReadResponses(connection->toClient)[0].body, eicar);
    }
    {
        auto connection = Connection();
        const std::string gif = "GIF89a" + eicar;
        Exchange(*connection, Request("/picture.gif"), Response(gif, "image/gif"));
        ASSERT_EQ(ReadResponses(connection->toClient).size(), 1u);
        EXPECT_EQ(ReadResponses(connection->toClient)[0].body, gif);
    }
    const auto counters = Counters();
    EXPECT_EQ(counters.at(kScanned), 0u);
    EXPECT_EQ(counters.at(kHttpPassed), 2u);
}

TEST_F(RulesEndToEnd, AFullScanQueuePassesTheBodyUnscannedAndCountsIt)
{
    // One scan thread and room for one waiting task: the first body's slow
    // scan runs, the second waits, the third finds the queue full.
    UseScriptedEngine("match slowslowslow 0 - 2000\n");
    SetScanner(Settings(), 1, 1);
    auto connection = Connection();
    const std::string second = CleanBody(3000, 2), third = CleanBody(3000, 3);
    Exchange(*connection, Request("/1") + Request("/2") + Request("/3"),
             Response("slowslowslow") + Response(second) + Response(third), 3);
    const auto responses = ReadResponses(connection->toClient);
    ASSERT_EQ(responses.size(), 3u);
    EXPECT_EQ(responses[0].body, "slowslowslow");
    EXPECT_TRUE(responses[1].body == second);
    EXPECT_TRUE(responses[2].body == third);
    const auto counters = Counters();
    EXPECT_EQ(counters.at(kHttpPassed), 1u);
    EXPECT_EQ(counters.at(kHttpHandled), 2u);
    EXPECT_EQ(counters.at(kScanned), 2u);
}

TEST_F(RulesEndToEnd, StoppingTheServiceMidConnectionNeitherHangsNorLeavesAnything)
{
    UseScriptedEngine("match slowslowslow 0 - 2000\n");
    auto connection = Connection();
    ASSERT_EQ(connection->FromClient(Request("/during-stop")), S_OK);
    ASSERT_EQ(connection->FromServer(Response("slowslowslow")), S_OK);
    // The service stops while the scan runs; the scan ends and its verdict
    // still arrives, or the stopping scanner answers "not scanned": either
    // releases the body.
    auto stopping = std::async(std::launch::async, [&] { StopService(); });
    ASSERT_TRUE(connection->PumpUntil(
        [&] {
            const auto received = ReadResponses(connection->toClient);
            return received.size() == 1 && received[0].complete;
        },
        kVerdictMs));
    EXPECT_EQ(ReadResponses(connection->toClient)[0].body, "slowslowslow");
    stopping.wait();
    ASSERT_FALSE(ServiceRunning());

    // The next body of the connection cannot be scanned: the error page.
    ASSERT_EQ(connection->FromClient(Request("/after-stop")), S_OK);
    ASSERT_EQ(connection->FromServer(Response(CleanBody(1000))), S_OK);
    ASSERT_TRUE(connection->PumpUntil([&] { return Ended(connection->clientEnd); }, kVerdictMs));
    const auto responses = ReadResponses(connection->toClient);
    ASSERT_EQ(responses.size(), 2u);
    EXPECT_NE(responses[1].body.find("0x80004005"), std::string::npos) << responses[1].body;
    EXPECT_EQ(connection->clientEnd, kGracefulEnd);

    // The end of the connection does not wait for the service that is gone.
    auto ending = std::async(std::launch::async, [&] { return connection->Shutdown(); });
    ASSERT_EQ(ending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(ending.get(), S_OK);
    connection.reset();
    EXPECT_EQ(StoreObjects(), 0u);
}

TEST_F(RulesEndToEnd, FtpTransfersAreReleasedOnCleanRefusedOnInfectedAndPassedOnASkippedType)
{
    SkipType(Settings(), otypeGif, true);
    struct Case {
        std::string data;
        ULONG verdictBits;  // 0: passed without a scan
        bool released;
    };
    const std::string clean = CleanBody(30000, 9);
    const Case cases[] = {
        {clean, vstateDataReady, true},
        {enginetest::EicarText(), vstateInfected, false},
        {"GIF89a" + enginetest::EicarText(), 0, true},
    };
    WaitServiceReady();
    for (const Case& c : cases) {
        CComPtr<IRulvane> rules;
        ASSERT_EQ(rules.CoCreateInstance(CLSID_Rulvane, nullptr, CLSCTX_INPROC_SERVER), S_OK);
        FtpSink* sink = new FtpSink();
        ASSERT_EQ(rules->init(protocolFTP, sink, CComBSTR(u"10.0.0.1"), CComBSTR(u"192.0.2.21:21")), S_OK);
        std::string data = c.data;
        std::string received;
        auto drain = [&] {
            HRESULT hr = S_OK;
            do {
                BYTE buffer[4096];
                ULONG length = sizeof buffer;
                hr = rules->nextBlockOut(0, &length, buffer);
                if (hr == RULES_S_DATA) received.append(reinterpret_cast<char*>(buffer), length);
            } while (hr == RULES_S_DATA);
            return hr;
        };
        const HRESULT first = rules->nextBlockIn(static_cast<ULONG>(data.size()), 0,
                                                 reinterpret_cast<BYTE*>(data.data()), VARIANT_FALSE);
        if (c.verdictBits == 0) {
            // A skipped type: the filter passes the transfer on itself.
            EXPECT_EQ(first, S_FALSE);
        } else {
            ASSERT_EQ(first, S_OK);
            drain();
            // While the transfer runs all but the threshold went on.
            EXPECT_EQ(received.size(), data.size() > 8192 ? data.size() - 8192 : 0u);
            const size_t told = sink->Count();
            ASSERT_EQ(rules->nextBlockIn(0, 0, nullptr, VARIANT_TRUE), S_OK);
            const ULONG state = sink->WaitFor(c.verdictBits, told, kVerdictMs);
            EXPECT_NE(state & c.verdictBits, 0u) << std::hex << state;
            const HRESULT end = drain();
            if (c.released) {
                EXPECT_EQ(end, RULES_S_ENDOFDATA);
                EXPECT_TRUE(received == data);
            } else {
                EXPECT_EQ(end, RULES_E_NODATA);
                EXPECT_LT(received.size(), data.size());
            }
        }
        EXPECT_EQ(rules->shutdown(), S_OK);
        rules.Release();
        sink->Release();
    }
    EXPECT_EQ(StoreObjects(), 0u);
}

}  // namespace
