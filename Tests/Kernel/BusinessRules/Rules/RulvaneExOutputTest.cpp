// The HTTP rules object while it holds a body, on a clock the test moves:
// keep-alive pieces at the interval, trickling after the delay except the
// held-back share, the verdict releasing the rest, replacing the body by a
// page or cutting the connection, and the timer's tick.
#include <gtest/gtest.h>

#include "Common/Codes/ResultCodes.h"
#include "HttpResponses.h"
#include "Kernel/BusinessRules/RulvaneEx.h"
#include "RulesFixture.h"

namespace {

using namespace rulestest;

class RulvaneExOutputTest : public RulesFixture {
protected:
    // A connection whose rules object the test also reaches.
    std::unique_ptr<FilterHarness> Open(CComPtr<IRulvaneEx>& rules, const std::u16string& server = u"192.0.2.7:80")
    {
        rules = NewHttpRules();
        auto harness = std::make_unique<FilterHarness>();
        harness->Attach(rules);
        EXPECT_EQ(harness->Init(u"10.0.0.1", server), S_OK);
        return harness;
    }
    // Ticks the clock on by `seconds` (one tick) and pulls what it announced.
    void Tick(FilterHarness& harness, ULONGLONG seconds)
    {
        ASSERT_TRUE(clock_->Tick(seconds));
        harness.Pump();
    }
};

TEST_F(RulvaneExOutputTest, KeepAlivePiecesComeAtTheIntervalAndTheHeadFollowsTheVerdict)
{
    CComPtr<IRulvaneEx> rules;
    auto connection = Open(rules);
    ASSERT_EQ(connection->FromClient(Request("/slow")), S_OK);
    const std::string body = CleanBody(60000);
    ASSERT_EQ(connection->FromServer(Response(body)), S_OK);
    ASSERT_EQ(scanner_->ScanCount(), 1u);

    Tick(*connection, 59);
    EXPECT_EQ(connection->toClient, "");
    Tick(*connection, 1);
    EXPECT_EQ(connection->toClient, "HTTP/1.1 200 OK\r\n");
    Tick(*connection, 30);
    EXPECT_EQ(connection->toClient, "HTTP/1.1 200 OK\r\n");
    Tick(*connection, 30);
    EXPECT_EQ(connection->toClient, "HTTP/1.1 200 OK\r\nX-Info: file tested\r\n");
    Tick(*connection, 60);
    EXPECT_EQ(connection->toClient, "HTTP/1.1 200 OK\r\nX-Info: file tested\r\nX-Info: file tested\r\n");

    // The verdict: the rest of the head, after the status line already sent.
    ASSERT_EQ(scanner_->Verdict(0, sresultClean), S_OK);
    connection->Pump();
    const auto responses = ReadResponses(connection->toClient);
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(responses[0].Count("X-Info"), 2u);
    EXPECT_EQ(responses[0].Field("Server"), "test-origin");
    EXPECT_EQ(Sha256(responses[0].body), Sha256(body));
    EXPECT_EQ(scanner_->Scans()[0].option, 0u);
}

TEST_F(RulvaneExOutputTest, AnInfectedBodyAfterKeepAlivePiecesIsReplacedByThePage)
{
    CComPtr<IRulvaneEx> rules;
    auto connection = Open(rules);
    ASSERT_EQ(connection->FromClient(Request("/eicar.com")), S_OK);
    ASSERT_EQ(connection->FromServer(Response(CleanBody(2000))), S_OK);
    Tick(*connection, 60);
    ASSERT_EQ(connection->toClient, "HTTP/1.1 200 OK\r\n");
    ASSERT_EQ(scanner_->Verdict(0, sresultInfected, u"Test.EICAR"), S_OK);
    connection->Pump();
    const auto responses = ReadResponses(connection->toClient);
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_NE(responses[0].body.find("www.example.com/eicar.com"), std::string::npos) << responses[0].body;
    EXPECT_NE(responses[0].body.find("Test.EICAR"), std::string::npos);
    EXPECT_TRUE(responses[0].complete);
    EXPECT_EQ(connection->clientEnd, kGracefulEnd);
    EXPECT_NE(static_cast<RulvaneEx*>(rules.p)->Flags() & vstatePageSent, 0u);
    EXPECT_EQ(static_cast<RulvaneEx*>(rules.p)->Flags() & vstateAbort, 0u);
}

// After the delay a body still arriving trickles out except the held-back
// share; then the verdict decides the rest.
struct TrickleCase {
    const char* name;
    LONG percent;
    ScanningResultT verdict;
};

class RulvaneExTrickleTest : public RulvaneExOutputTest, public ::testing::WithParamInterface<TrickleCase> {};

TEST_P(RulvaneExTrickleTest, TheShareHeldBackWaitsForTheVerdict)
{
    const TrickleCase& c = GetParam();
    SetHttpSettings(cfg_, 300, 60, c.percent);
    CComPtr<IRulvaneEx> rules;
    auto connection = Open(rules);
    ASSERT_EQ(connection->FromClient(Request("/big")), S_OK);
    const std::string body = CleanBody(300000);
    const std::string response = Response(body);
    const size_t head = response.size() - body.size();
    // 100050 body bytes arrive (in one block, so that the parser takes them
    // all into the body), then nothing for the whole delay.
    ASSERT_EQ(connection->FromServer(response.substr(0, head + 100050), false, response.size()), S_OK);
    EXPECT_EQ(scanner_->ScanCount(), 0u);
    Tick(*connection, 299);
    Tick(*connection, 1);
    const ULONGLONG allowed = 100050 - static_cast<ULONGLONG>(c.percent) * 1000;
    auto responses = ReadResponses(connection->toClient);
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].body.size(), allowed);
    EXPECT_TRUE(responses[0].body == body.substr(0, allowed));
    // Nothing more while no more arrives.
    Tick(*connection, 1);
    EXPECT_EQ(ReadResponses(connection->toClient)[0].body.size(), allowed);

    // The rest arrives: the body is complete and scanned, never cured now.
    ASSERT_EQ(connection->FromServer(response.substr(head + 100050)), S_OK);
    ASSERT_EQ(scanner_->ScanCount(), 1u);
    EXPECT_EQ(scanner_->Scans()[0].option, static_cast<ULONG>(scanNoCure));
    Tick(*connection, 1);
    EXPECT_EQ(ReadResponses(connection->toClient)[0].body.size(), allowed);  // scanning: nothing more

    ASSERT_EQ(scanner_->Verdict(0, c.verdict, u"Test.Virus"), S_OK);
    connection->Pump();
    responses = ReadResponses(connection->toClient);
    if (c.verdict == sresultClean) {
        EXPECT_EQ(connection->clientEnd, S_OK);
        EXPECT_EQ(Sha256(responses[0].body), Sha256(body));
    } else {
        // Part of the body reached the client: the connection is reset.
        EXPECT_EQ(connection->clientEnd, RULES_E_CUT);
        EXPECT_FALSE(responses[0].complete);
        EXPECT_NE(static_cast<RulvaneEx*>(rules.p)->Flags() & vstateAbort, 0u);
        // And stays so.
        ULONG length = 0;
        BYTE buffer[64];
        EXPECT_EQ(rules->nextBlockOutEx(direction2Client, sizeof buffer, &length, buffer, nullptr), RULES_E_CUT);
    }
}

INSTANTIATE_TEST_SUITE_P(Shares, RulvaneExTrickleTest,
                         ::testing::Values(TrickleCase{"TenPercentClean", 10, sresultClean},
                                           TrickleCase{"OnePercentClean", 1, sresultClean},
                                           TrickleCase{"NinetyNinePercentClean", 99, sresultClean},
                                           TrickleCase{"TenPercentInfected", 10, sresultInfected},
                                           TrickleCase{"TenPercentUnknown", 10, sresultUnknown}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RulvaneExOutputTest, ADelayedScanGivesNothingAfterTheDelay)
{
    CComPtr<IRulvaneEx> rules;
    auto connection = Open(rules);
    ASSERT_EQ(connection->FromClient(Request("/s")), S_OK);
    ASSERT_EQ(connection->FromServer(Response(CleanBody(100))), S_OK);
    Tick(*connection, 60);
    const std::string pieces = connection->toClient;
    ASSERT_EQ(pieces, "HTTP/1.1 200 OK\r\n");
    // Past the delay a body under scan gets neither pieces nor trickle.
    Tick(*connection, 240);
    Tick(*connection, 60);
    Tick(*connection, 60);
    EXPECT_EQ(connection->toClient, pieces);
}

TEST_F(RulvaneExOutputTest, DefaultsApplyWithoutUsableSettings)
{
    // Settings out of range, and a machine without the subset at all: 300 s
    // delay, 60 s interval, 10 %, the built-in pages.
    for (const bool subset : {true, false}) {
        std::unique_ptr<fakes::ClassRegistration> without;
        fakes::FakeWatchdog* bare = nullptr;
        if (subset) {
            SetHttpSettings(cfg_, -5, 0, 101);
        } else {
            auto* config = new SubsetlessCfgMgr(cfg_);
            bare = new fakes::FakeWatchdog(config, scanner_);
            config->Release();
            registration_.reset();
            without = std::make_unique<fakes::ClassRegistration>(CLSID_Watchdog, bare, CLSCTX_LOCAL_SERVER);
        }
        {
            CComPtr<IRulvaneEx> rules;
            auto connection = Open(rules);
            ASSERT_EQ(connection->FromClient(Request(subset ? "/d1" : "/d2")), S_OK);
            const std::string body = CleanBody(200000);
            const std::string response = Response(body);
            const size_t head = response.size() - body.size();
            ASSERT_EQ(connection->FromServer(response.substr(0, head + 100000), false, response.size()), S_OK);
            Tick(*connection, 59);
            EXPECT_EQ(connection->toClient, "");
            Tick(*connection, 1);
            EXPECT_EQ(connection->toClient, "HTTP/1.1 200 OK\r\n");
            Tick(*connection, 239);
            EXPECT_EQ(connection->toClient, "HTTP/1.1 200 OK\r\nX-Info: file tested\r\n");
            Tick(*connection, 1);
            EXPECT_EQ(ReadResponses(connection->toClient)[0].body.size(), 90000u) << subset;
        }
        {
            // The built-in infected page.
            CComPtr<IRulvaneEx> rules;
            auto connection = Open(rules);
            ASSERT_EQ(connection->FromClient(Request(subset ? "/p1" : "/p2")), S_OK);
            ASSERT_EQ(connection->FromServer(Response(CleanBody(100))), S_OK);
            ASSERT_EQ(scanner_->Verdict(scanner_->ScanCount() - 1, sresultInfected, u"Test.V"), S_OK);
            connection->Pump();
            EXPECT_NE(connection->toClient.find("is infected with Test.V virus"), std::string::npos) << subset;
        }
        if (bare) {
            without.reset();
            bare->Release();
            registration_ = std::make_unique<fakes::ClassRegistration>(CLSID_Watchdog, watchdog_, CLSCTX_LOCAL_SERVER);
        }
    }
}

TEST_F(RulvaneExOutputTest, TheTickComesOnlyWhileWorkingAndTheHeadWasNotServed)
{
    CComPtr<IRulvaneEx> rules;
    auto connection = Open(rules);
    RecordingSink* sink = connection->Sink();
    // One tick; whether it reached the sink, and with what.
    auto ticked = [&](ULONGLONG seconds) {
        const size_t before = sink->Count();
        EXPECT_TRUE(clock_->Tick(seconds));
        if (sink->Count() == before) return false;
        EXPECT_EQ(sink->States().back() & (vstateDataForServer | vstateDataForClient), 0x10u);
        bool client = false, server = false;
        sink->Take(client, server);
        return true;
    };
    // One pull toward the client, as a filter makes it before its send completes.
    auto pull = [&](ULONG capacity) {
        std::vector<BYTE> buffer(capacity);
        ULONG length = 0;
        return rules->nextBlockOutEx(direction2Client, capacity, &length, buffer.data(), nullptr);
    };
    // Nothing queued and the server not done: no tick.
    EXPECT_FALSE(ticked(1));
    ASSERT_EQ(connection->FromClient(Request("/t")), S_OK);
    EXPECT_FALSE(ticked(1));
    ASSERT_EQ(connection->FromServer(Response(CleanBody(300000)), false, 400000), S_OK);
    // A held head whose last pull gave nothing: a tick each second.
    EXPECT_TRUE(ticked(1));
    EXPECT_EQ(pull(8192), RULES_E_NODATA);
    EXPECT_TRUE(ticked(1));
    // A keep-alive piece was the last pull's data: that second has no tick.
    EXPECT_TRUE(ticked(58));
    EXPECT_EQ(pull(8192), RULES_S_DATA);
    EXPECT_FALSE(ticked(1));
    EXPECT_EQ(pull(8192), RULES_E_NODATA);
    EXPECT_TRUE(ticked(1));
    // Released: while the filter pulls the body by itself, no ticks.
    ASSERT_EQ(scanner_->Verdict(0, sresultClean), S_OK);
    EXPECT_EQ(pull(8192), RULES_S_DATA);
    EXPECT_FALSE(ticked(1));
    EXPECT_EQ(pull(8192), RULES_S_DATA);
    EXPECT_FALSE(ticked(1));
    // The rest goes out; the queue is empty, the server not done: no tick.
    while (pull(65536) == RULES_S_DATA) {
    }
    EXPECT_EQ(static_cast<RulvaneEx*>(rules.p)->QueueLength(), 0u);
    EXPECT_FALSE(ticked(1));
    // After the server's last block the empty queue ticks, so that the end is pulled.
    ASSERT_EQ(rules->nextBlockInEx(direction2Client, 0, 0, nullptr, VARIANT_TRUE), S_OK);
    EXPECT_TRUE(ticked(1));
    EXPECT_EQ(pull(8192), rulestest::kGracefulEnd);
    EXPECT_FALSE(ticked(1));  // done: no longer working
    EXPECT_EQ(rules->shutdown(), S_OK);
    EXPECT_EQ(clock_->Timers(), 0u);
}

TEST_F(RulvaneExOutputTest, EveryEndingLeavesNoObjectBehind)
{
    enum Ending { clean, infected, cut, serviceGone };
    for (Ending ending : {clean, infected, cut, serviceGone}) {
        const size_t scansBefore = scanner_->ScanCount();
        {
            CComPtr<IRulvaneEx> rules;
            auto connection = Open(rules);
            // A path of its own: the history remembers an infected one.
            ASSERT_EQ(connection->FromClient(Request("/e" + std::to_string(ending))), S_OK);
            const std::string body = CleanBody(150000);
            const std::string response = Response(body);
            if (ending == cut) {
                ASSERT_EQ(connection->FromServer(response.substr(0, response.size() - 1000)), S_OK);
                Tick(*connection, 300);
                ASSERT_EQ(connection->FromServer(response.substr(response.size() - 1000)), S_OK);
            } else {
                ASSERT_EQ(connection->FromServer(response), S_OK);
            }
            ASSERT_EQ(scanner_->ScanCount(), scansBefore + 1) << ending;
            if (ending == clean) scanner_->Verdict(scansBefore, sresultClean);
            if (ending == infected || ending == cut) scanner_->Verdict(scansBefore, sresultInfected, u"Test.V");
            connection->Pump();
            EXPECT_GT(StoreObjects(), 0u);
            if (ending == cut) {
                EXPECT_EQ(connection->clientEnd, RULES_E_CUT);
            }
            // serviceGone: no verdict ever comes; the filter ends the connection.
            EXPECT_EQ(connection->Shutdown(), S_OK);
        }
        EXPECT_EQ(StoreObjects(), 0u) << ending;
        EXPECT_EQ(scanner_->Registered(), 0u) << ending;
        EXPECT_EQ(clock_->Timers(), 0u) << ending;
    }
}

}  // namespace
