// Slow scans and slow bodies with the real service and the scripted engine,
// on a clock the test moves: keep-alive pieces at the interval while a scan
// runs, trickling after the delay except the held-back share, and the
// verdict releasing the rest or cutting the connection.
#include <gtest/gtest.h>

#include "Common/Codes/ResultCodes.h"
#include "HttpResponses.h"
#include "Kernel/BusinessRules/RulvaneEx.h"
#include "ManualClock.h"
#include "RulesSystem.h"

namespace {

using namespace rulestest;

constexpr int kVerdictMs = 60000;

class RulesOnAMovedClock : public RulesSystem {
protected:
    // A connection through a rules object of this process's own, on the
    // test's clock (a rules object from the module keeps the machine's).
    std::unique_ptr<FilterHarness> Open()
    {
        WaitServiceReady();
        CComObject<RulvaneEx>* object = nullptr;
        EXPECT_EQ(CComObject<RulvaneEx>::CreateInstance(&object), S_OK);
        auto harness = std::make_unique<FilterHarness>();
        harness->Attach(object);
        EXPECT_EQ(harness->Init(u"10.0.0.1", u"192.0.2.7:80"), S_OK);
        return harness;
    }
    void Tick(FilterHarness& connection, ULONGLONG seconds)
    {
        ASSERT_TRUE(clock_.Tick(seconds));
        connection.Pump();
    }
    ManualClock clock_;
};

TEST_F(RulesOnAMovedClock, ASlowScanKeepsTheClientAliveUntilItsVerdict)
{
    // The scan takes seconds of real time; the clock moves minutes meanwhile.
    const std::string body = CleanBody(2000, 5);
    UseScriptedEngine("match " + body + " 0 - 5000\n");
    auto connection = Open();
    ASSERT_EQ(connection->FromClient(Request("/slow")), S_OK);
    ASSERT_EQ(connection->FromServer(Response(body)), S_OK);
    Tick(*connection, 59);
    EXPECT_EQ(connection->toClient, "");
    Tick(*connection, 1);
    EXPECT_EQ(connection->toClient, "HTTP/1.1 200 OK\r\n");
    Tick(*connection, 60);
    EXPECT_EQ(connection->toClient, "HTTP/1.1 200 OK\r\nX-Info: file tested\r\n");
    Tick(*connection, 60);
    ASSERT_TRUE(connection->PumpUntil(
        [&] {
            const auto received = ReadResponses(connection->toClient);
            return received.size() == 1 && received[0].complete;
        },
        kVerdictMs));
    const auto responses = ReadResponses(connection->toClient);
    EXPECT_EQ(responses[0].Count("X-Info"), 2u);
    EXPECT_TRUE(responses[0].body == body);
    EXPECT_EQ(connection->Shutdown(), S_OK);
    EXPECT_EQ(StoreObjects(), 0u);
}

// A body that arrives slowly trickles after the delay up to 100 - p percent;
// the verdict then releases the rest, or cuts the connection.
TEST_F(RulesOnAMovedClock, ASlowBodyTricklesAndItsVerdictReleasesTheRestOrCuts)
{
    const std::string infected = CleanBody(300000, 7);
    const std::string clean = CleanBody(300000, 8);
    UseScriptedEngine("match " + infected + " 1 Test.Slow 0\n");
    for (const std::string* body : {&clean, &infected}) {
        auto connection = Open();
        ASSERT_EQ(connection->FromClient(Request(body == &clean ? "/clean" : "/infected")), S_OK);
        const std::string response = Response(*body);
        const size_t head = response.size() - body->size();
        ASSERT_EQ(connection->FromServer(response.substr(0, head + 100050), false, response.size()), S_OK);
        Tick(*connection, 300);
        auto received = ReadResponses(connection->toClient);
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].body.size(), 100050u - 10u * 1000u);
        ASSERT_EQ(connection->FromServer(response.substr(head + 100050)), S_OK);
        ASSERT_TRUE(connection->PumpUntil(
            [&] {
                const auto now = ReadResponses(connection->toClient);
                return Ended(connection->clientEnd) || (now.size() == 1 && now[0].complete);
            },
            kVerdictMs));
        received = ReadResponses(connection->toClient);
        if (body == &clean) {
            EXPECT_EQ(connection->clientEnd, S_OK);
            EXPECT_EQ(Sha256(received[0].body), Sha256(clean));
        } else {
            EXPECT_EQ(connection->clientEnd, RULES_E_CUT);
            EXPECT_FALSE(received[0].complete);
            EXPECT_LT(received[0].body.size(), infected.size());
        }
        EXPECT_EQ(connection->Shutdown(), S_OK);
    }
    EXPECT_EQ(StoreObjects(), 0u);
}

}  // namespace
