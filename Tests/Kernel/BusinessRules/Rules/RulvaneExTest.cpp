// The HTTP rules object: initialisation, blocks of both directions, the
// response queue and the dispatch of bodies, against the real configuration
// server, object store and history, with a scripted scanner.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <thread>

#include "Common/Codes/ResultCodes.h"
#include "HttpResponses.h"
#include "Kernel/BusinessRules/RulvaneEx.h"
#include "RulesFixture.h"

namespace {

using namespace rulestest;

constexpr int kWaitMs = 10000;

// Unwraps the interface to the concrete class so that a case can read Flags() and QueuedFiles(),
// which it reaches in no other way. The downcast is unchecked: it holds because the cases pass
// objects made by NewHttpRules(). No reference is added, so the caller's CComPtr must outlive the
// result.
RulvaneEx* Object(IRulvaneEx* rules) { return static_cast<RulvaneEx*>(rules); }

// The cases share one rhythm. FromClient and FromServer feed blocks in, scanner_ records each scan
// that starts, Verdict answers it by its index, and Pump then lets the released bytes reach
// toClient. A check placed between Verdict and Pump, or before Verdict, therefore looks at a body
// that is still held.
class RulvaneExTest : public RulesFixture {};

// Walks one object through refusal, start, a second start, shutdown and restart, and compares the
// scanner's registrations and the clock's timers at the steps, so that a leak on any of these
// paths shows as a wrong count.
TEST_F(RulvaneExTest, InitExTakesOnlyHttpWithASinkAndOnlyWhenIdle)
{
    CComPtr<IRulvaneEx> rules = NewHttpRules();
    FilterHarness sink;
    CComBSTR client(u"10.0.0.1"), server(u"192.0.2.7:80");
    struct Case {
        ProtocolT protocol;
        // Each row breaks one condition: the first has the right protocol but no sink, the other
        // three have a sink but a protocol other than HTTP. A check that tested one condition
        // alone would let a row through.
        bool withSink;
    } const refused[] = {{protocolHTTP, false}, {protocolFTP, true}, {protocolUnknown, true}, {protocolFTPCommand, true}};
    for (const Case& c : refused)
        EXPECT_EQ(rules->initEx(c.protocol, c.withSink ? sink.Events() : nullptr, nullptr, client, server), E_INVALIDARG)
            << c.protocol;
    // A refused call must leave no registration behind, and the same object is then initialised
    // successfully below, so the four refusals have not used it up either.
    EXPECT_EQ(scanner_->Registered(), 0u);

    ASSERT_EQ(rules->initEx(protocolHTTP, sink.Events(), nullptr, client, server), S_OK);
    EXPECT_EQ(scanner_->Registered(), 1u);
    EXPECT_EQ(clock_->Timers(), 1u);
    // The arguments are the valid ones of the call above, so the error comes from the state and
    // not from the arguments; that is why it is RULES_E_INTERNAL and not E_INVALIDARG.
    EXPECT_EQ(rules->initEx(protocolHTTP, sink.Events(), nullptr, client, server), RULES_E_INTERNAL);
    EXPECT_EQ(rules->getState(nullptr, nullptr), E_NOTIMPL);

    EXPECT_EQ(rules->shutdown(), S_OK);
    // Compared as a whole and not masked: after shutdown the released bit must be the sole flag
    // left, with nothing carried over from the session.
    EXPECT_EQ(Object(rules)->Flags(), static_cast<ULONG>(vstateReleased));
    EXPECT_EQ(scanner_->Registered(), 0u);
    EXPECT_EQ(clock_->Timers(), 0u);
    // Shut down, it can be initialised again.
    ASSERT_EQ(rules->initEx(protocolHTTP, sink.Events(), nullptr, client, server), S_OK);
    EXPECT_EQ(rules->shutdown(), S_OK);
    // A second shutdown in a row is harmless and still reports success.
    EXPECT_EQ(rules->shutdown(), S_OK);
}

// Fails the start in two different ways on the same object, then lets it succeed. The last initEx
// is the proof that neither failure left half-built state behind.
TEST_F(RulvaneExTest, WithoutTheServiceInitExFailsAndLeavesTheObjectReusable)
{
    CComPtr<IRulvaneEx> rules = NewHttpRules();
    FilterHarness sink;
    CComBSTR client(u"10.0.0.1"), server(u"192.0.2.7");
    // The scanner is not ready yet: no rules, the filter relays unscanned.
    watchdog_->scannerAnswer = WDOG_E_NOTREADY;
    EXPECT_EQ(rules->initEx(protocolHTTP, sink.Events(), nullptr, client, server), E_FAIL);
    // The failed start ends in the same state as a completed shutdown, which is what allows
    // another initEx.
    EXPECT_EQ(Object(rules)->Flags(), static_cast<ULONG>(vstateReleased));
    EXPECT_EQ(clock_->Timers(), 0u);
    BYTE byte = 'G';
    EXPECT_EQ(rules->nextBlockInEx(direction2Server, 1, 1, &byte, VARIANT_FALSE), RULES_E_INTERNAL);
    // Starts at a value other than 0, so the zero checked below must have been written by the call
    // itself.
    ULONG length = 7;
    EXPECT_EQ(rules->nextBlockOutEx(direction2Client, 1, &length, &byte, nullptr), RULES_E_NODATA);
    EXPECT_EQ(length, 0u);

    // No watchdog can be made at all.
    watchdog_->scannerAnswer = S_OK;
    // The scanner's answer is set back to S_OK first, so the missing class registration is the one
    // remaining cause of the E_FAIL.
    registration_.reset();
    EXPECT_EQ(rules->initEx(protocolHTTP, sink.Events(), nullptr, client, server), E_FAIL);

    registration_ = std::make_unique<fakes::ClassRegistration>(CLSID_Watchdog, watchdog_, CLSCTX_LOCAL_SERVER);
    EXPECT_EQ(rules->initEx(protocolHTTP, sink.Events(), nullptr, client, server), S_OK);
    EXPECT_EQ(rules->shutdown(), S_OK);
}

// The flag is a 16-bit VARIANT_BOOL, and the end of a direction is recognised by comparing with
// VARIANT_TRUE, which is -1 or 0xFFFF, and not by testing for non-zero. 0x7FFF lacks just the top
// bit and 0xFFFE just the bottom one, so both count as more to come.
TEST_F(RulvaneExTest, OnlyTheLowSixteenBitsAllSetEndADirection)
{
    struct Case {
        VARIANT_BOOL flag;
        bool last;
    } const cases[] = {
        {VARIANT_FALSE, false}, {1, false}, {0x00FF, false}, {0x7FFF, false},
        {static_cast<VARIANT_BOOL>(0xFFFE), false}, {VARIANT_TRUE, true},
    };
    for (const Case& c : cases) {
        // A new object for each value, because a done flag stays set and would spoil the rows
        // after it.
        CComPtr<IRulvaneEx> object = NewHttpRules();
        FilterHarness harness;
        harness.Attach(object);
        ASSERT_EQ(harness.Init(u"10.0.0.1", u"192.0.2.7:80"), S_OK);
        // The direction names where the bytes go: a last block towards the client means that the
        // server is done, and one towards the server that the client is done. Empty blocks are
        // enough to carry the flag.
        EXPECT_EQ(object->nextBlockInEx(direction2Client, 0, 0, nullptr, c.flag), S_OK);
        EXPECT_EQ(object->nextBlockInEx(direction2Server, 0, 0, nullptr, c.flag), S_OK);
        const ULONG flags = Object(object)->Flags();
        EXPECT_EQ((flags & vstateServerDone) != 0, c.last) << std::hex << c.flag;
        EXPECT_EQ((flags & vstateClientDone) != 0, c.last) << std::hex << c.flag;
    }
}

// Separates two kinds of bad call: a missing buffer or length is E_INVALIDARG, an unknown
// direction is RULES_E_INTERNAL.
TEST_F(RulvaneExTest, BuffersAndDirectionsAreChecked)
{
    CComPtr<IRulvaneEx> rules = NewHttpRules();
    FilterHarness harness;
    harness.Attach(rules);
    ASSERT_EQ(harness.Init(u"10.0.0.1", u"192.0.2.7:80"), S_OK);
    BYTE buffer[16] = {};
    ULONG length = 0;
    // An empty block without a buffer is a block.
    EXPECT_EQ(rules->nextBlockInEx(direction2Server, 0, 0, nullptr, VARIANT_FALSE), S_OK);
    // Unlike the empty block above, this one claims 3 bytes, so the null buffer is an error.
    EXPECT_EQ(rules->nextBlockInEx(direction2Server, 3, 3, nullptr, VARIANT_FALSE), E_INVALIDARG);
    EXPECT_EQ(rules->nextBlockInEx(directionUnknown, 1, 1, buffer, VARIANT_FALSE), RULES_E_INTERNAL);
    // The unknown direction was refused just before, yet a null argument still gets its own code
    // and not RULES_E_INTERNAL.
    EXPECT_EQ(rules->nextBlockOutEx(direction2Client, 4, &length, nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(rules->nextBlockOutEx(direction2Client, 4, nullptr, buffer, nullptr), E_INVALIDARG);
    EXPECT_EQ(rules->nextBlockOutEx(directionUnknown, 4, &length, buffer, nullptr), RULES_E_INTERNAL);
    EXPECT_NE(Object(rules)->Flags() & vstateInternalError, 0u);
}

// Input after the end is swallowed with S_OK and not answered with an error, so the feeding side
// needs no special case. What proves the drop is that the output does not change.
TEST_F(RulvaneExTest, BlocksAfterTheLastOfTheirDirectionAreDropped)
{
    auto connection = Connection();
    ASSERT_EQ(connection->FromServer("", true), S_OK);
    // A server's block after its last one is dropped: nothing is queued.
    EXPECT_EQ(connection->FromServer(Response("late")), S_OK);
    EXPECT_EQ(connection->clientEnd, kGracefulEnd);
    EXPECT_EQ(connection->toClient, "");
    // A client's block after its last one is dropped too.
    ASSERT_EQ(connection->FromClient(Request("/a"), true), S_OK);
    // The reference for the next check: the second request must add no byte to what the server
    // already got.
    const std::string sent = connection->toServer;
    EXPECT_EQ(connection->FromClient(Request("/b")), S_OK);
    EXPECT_EQ(connection->toServer, sent);
    EXPECT_EQ(connection->serverEnd, kGracefulEnd);
}

// Follows one body through its whole life: received in pieces, stored, scanned, released by the
// verdict, delivered, and finally removed from the store.
TEST_F(RulvaneExTest, ACleanBodyIsHeldScannedAndThenDeliveredWhole)
{
    auto connection = Connection();
    const std::string request = Request("/file.bin");
    ASSERT_EQ(connection->FromClient(request), S_OK);
    EXPECT_EQ(connection->toServer, request);
    const std::string body = CleanBody(120000);
    ASSERT_EQ(connection->FromServer(Response(body), false, 10000), S_OK);
    EXPECT_EQ(connection->toClient, "");  // held: nothing before the verdict
    ASSERT_EQ(scanner_->ScanCount(), 1u);
    const fakes::ScanCall scan = scanner_->Scans()[0];
    EXPECT_EQ(scan.option, 0u);  // nothing reached the client: it may be cured
    ULONG info = 0;
    // An exclusive lock can be had just while nobody else has the object open, so success shows
    // that the rules closed it before they started the scan.
    EXPECT_EQ(scan.store->openObject(scan.objectId, accessXLock, &info), S_OK);  // closed for the scanner
    // Gives the exclusive lock back before the verdict, since the rules must read the object again
    // to deliver it.
    scan.store->closeObject(&info);

    ASSERT_EQ(scanner_->Verdict(0, sresultClean), S_OK);
    connection->Pump();
    const auto responses = ReadResponses(connection->toClient);
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].statusLine, "HTTP/1.1 200 OK");
    // Comparing hashes keeps a failure message short; a direct comparison could print 120000 bytes
    // twice.
    EXPECT_EQ(Sha256(responses[0].body), Sha256(body));
    EXPECT_TRUE(responses[0].complete);
    // The response is complete but the connection is not over: the end is passed on later, when
    // the server sends its own last block.
    EXPECT_EQ(connection->clientEnd, S_OK);

    ASSERT_EQ(connection->FromServer("", true), S_OK);
    EXPECT_EQ(connection->clientEnd, kGracefulEnd);
    EXPECT_EQ(connection->Shutdown(), S_OK);
    // Counted after the shutdown: neither the delivered body nor anything else of the session may
    // remain in the store.
    EXPECT_EQ(StoreObjects(), 0u);
}

// Covers three ways to have no body: a length of 0, an answer to HEAD and a 304. Nothing is pumped
// here, because without a scan the responses go out while FromServer is still running.
TEST_F(RulvaneExTest, BodiesWithNothingToScanGoOutAtOnce)
{
    auto connection = Connection();
    // The HEAD request must be matched to the second response by order. Its Content-Length of
    // 500000 announces bytes that never come; taken as a normal response, it would swallow the 304
    // that follows as body and wait for more.
    ASSERT_EQ(connection->FromClient(Request("/empty") + "HEAD /big HTTP/1.1\r\nHost: www.example.com\r\n\r\n" +
                                     Request("/cached")),
              S_OK);
    ASSERT_EQ(connection->FromServer(Response("") +
                                     "HTTP/1.1 200 OK\r\nContent-Length: 500000\r\nContent-Type: text/plain\r\n\r\n" +
                                     "HTTP/1.1 304 Not Modified\r\nETag: \"x\"\r\n\r\n"),
              S_OK);
    EXPECT_EQ(scanner_->ScanCount(), 0u);
    // The index 1, counted from 0, marks the answer to HEAD, so that the reader of the output does
    // not expect a body there either.
    const auto responses = ReadResponses(connection->toClient, {1});
    ASSERT_EQ(responses.size(), 3u) << connection->toClient;
    EXPECT_EQ(responses[0].Field("Content-Length"), "0");
    EXPECT_EQ(responses[1].Field("Content-Length"), "500000");  // the answer to HEAD keeps its length
    EXPECT_EQ(responses[2].statusLine, "HTTP/1.1 304 Not Modified");
}

// Scans run side by side but delivery is strictly first in, first out, as pipelined HTTP requires:
// a client can match responses to its requests by nothing but their order.
TEST_F(RulvaneExTest, TwoBodiesAreScannedAtOnceAndGoOutInTheirOrder)
{
    auto connection = Connection();
    ASSERT_EQ(connection->FromClient(Request("/one") + Request("/two")), S_OK);
    // Different lengths and different second arguments, so swapped bodies could not pass the
    // comparisons at the end.
    const std::string one = CleanBody(3000, 1), two = CleanBody(5000, 2);
    ASSERT_EQ(connection->FromServer(Response(one) + Response(two)), S_OK);
    ASSERT_EQ(scanner_->ScanCount(), 2u);

    // The second verdict first: the second body waits for the first.
    ASSERT_EQ(scanner_->Verdict(1, sresultClean), S_OK);
    connection->Pump();
    EXPECT_EQ(connection->toClient, "");
    ASSERT_EQ(scanner_->Verdict(0, sresultClean), S_OK);
    connection->Pump();
    const auto responses = ReadResponses(connection->toClient);
    ASSERT_EQ(responses.size(), 2u);
    EXPECT_TRUE(responses[0].body == one);
    EXPECT_TRUE(responses[1].body == two);
}

// The start of a scan depends on the body being complete and not on its place in the queue.
// Otherwise a slow first scan would delay the start of the second.
TEST_F(RulvaneExTest, ABodyCompletedBehindAHeldOneIsScannedAtOnce)
{
    auto connection = Connection();
    ASSERT_EQ(connection->FromClient(Request("/one") + Request("/two")), S_OK);
    const std::string one = CleanBody(3000, 1), two = CleanBody(80000, 2);
    const std::string second = Response(two);
    // The first body whole, the second's head and part of its body, then the rest.
    ASSERT_EQ(connection->FromServer(Response(one) + second.substr(0, second.size() - 20000)), S_OK);
    ASSERT_EQ(scanner_->ScanCount(), 1u);
    ASSERT_EQ(connection->FromServer(second.substr(second.size() - 20000)), S_OK);
    EXPECT_EQ(scanner_->ScanCount(), 2u);  // not only once the first left the queue

    ASSERT_EQ(scanner_->Verdict(1, sresultClean), S_OK);
    ASSERT_EQ(scanner_->Verdict(0, sresultClean), S_OK);
    connection->Pump();
    const auto responses = ReadResponses(connection->toClient);
    ASSERT_EQ(responses.size(), 2u);
    EXPECT_EQ(Sha256(responses[1].body), Sha256(two));
}

// A verdict is matched by task and object together. Each of the two foreign verdicts gets one half
// right, so a check of either half alone would release the body.
TEST_F(RulvaneExTest, VerdictsCountOnlyForTheScanThisObjectStarted)
{
    auto connection = Connection();
    ASSERT_EQ(connection->FromClient(Request("/a")), S_OK);
    ASSERT_EQ(connection->FromServer(Response(CleanBody(2000))), S_OK);
    ASSERT_EQ(scanner_->ScanCount(), 1u);
    const fakes::ScanCall scan = scanner_->Scans()[0];
    GUID otherTask{}, otherObject{};
    CoCreateGuid(&otherTask);
    CoCreateGuid(&otherObject);
    // Taken before the foreign verdicts, because they must not even raise an event at the sink,
    // let alone release data.
    const size_t before = connection->Sink()->Count();
    // Another task for the same object, and the right task for another object.
    EXPECT_EQ(scanner_->VerdictFor(otherTask, scan.objectId, sresultClean), S_OK);
    EXPECT_EQ(scanner_->VerdictFor(scan.taskId, otherObject, sresultClean), S_OK);
    connection->Pump();
    EXPECT_EQ(connection->toClient, "");
    EXPECT_EQ(connection->Sink()->Count(), before);

    ASSERT_EQ(scanner_->Verdict(0, sresultClean), S_OK);
    connection->Pump();
    EXPECT_EQ(ReadResponses(connection->toClient).size(), 1u);
    // The same verdict again changes nothing.
    EXPECT_EQ(scanner_->Verdict(0, sresultInfected, u"Late"), S_OK);
    connection->Pump();
    EXPECT_EQ(ReadResponses(connection->toClient).size(), 1u);
}

// Checks the whole mapping from verdict to outcome. Scan errors and unscanned results release the
// body; an infected result, an unknown one or a number outside the enumeration replaces it with a
// page.
TEST_F(RulvaneExTest, VerdictTableDecidesWhatTheClientGets)
{
    struct Case {
        ScanningResultT result;
        bool released;
        const char* pageText;  // a text of the page that replaces the body
    } const cases[] = {
        {sresultClean, true, nullptr},      {sresultDamaged, true, nullptr},
        {sresultChanged, true, nullptr},    {sresultScanError, true, nullptr},
        {sresultNonScanned, true, nullptr}, {sresultCurred, true, nullptr},
        {sresultInfected, false, "Test.Virus"}, {sresultUnknown, false, "0x80004005"},
        {static_cast<ScanningResultT>(42), false, "0x80004005"},
    };
    for (const Case& c : cases) {
        auto connection = Connection();
        // A path of its own: the history remembers an infected one.
        ASSERT_EQ(connection->FromClient(Request("/v" + std::to_string(c.result))), S_OK);
        const std::string body = CleanBody(4000);
        ASSERT_EQ(connection->FromServer(Response(body)), S_OK);
        // The scanner is shared by all rounds and its indices keep growing, so the newest scan is
        // the last index: with 3 scans recorded, it is 2.
        ASSERT_EQ(scanner_->Verdict(scanner_->ScanCount() - 1, c.result, u"Test.Virus"), S_OK);
        connection->Pump();
        const auto responses = ReadResponses(connection->toClient);
        ASSERT_EQ(responses.size(), 1u) << c.result;
        if (c.released) {
            EXPECT_TRUE(responses[0].body == body) << c.result;
            EXPECT_EQ(connection->clientEnd, S_OK) << c.result;
        } else {
            // The page must say why, not just differ from the body; its own content type replaces
            // that of the original response.
            EXPECT_NE(responses[0].body.find(c.pageText), std::string::npos) << c.result << responses[0].body;
            EXPECT_EQ(responses[0].Field("Content-Type"), "text/html");
            EXPECT_EQ(connection->clientEnd, kGracefulEnd) << c.result;  // the page closes the connection
        }
    }
}

// No verdict follows when a scan cannot start, so the decision is made from the returned code
// while FromServer runs, and nothing is pumped. A full queue lets the body through; the other two
// codes replace it.
TEST_F(RulvaneExTest, ScansThatCannotStartFailClosedExceptAFullQueue)
{
    struct Case {
        HRESULT answer;
        bool released;
    } const cases[] = {{SCAN_E_QUEUEFULL, true}, {E_FAIL, false}, {SCAN_E_NOTREADY, false}};
    for (const Case& c : cases) {
        scanner_->AnswerScans(c.answer);
        auto connection = Connection();
        ASSERT_EQ(connection->FromClient(Request("/q")), S_OK);
        const std::string body = CleanBody(4000);
        ASSERT_EQ(connection->FromServer(Response(body)), S_OK);
        const auto responses = ReadResponses(connection->toClient);
        ASSERT_EQ(responses.size(), 1u) << std::hex << c.answer;
        EXPECT_EQ(responses[0].body == body, c.released) << std::hex << c.answer;
    }
}

TEST_F(RulvaneExTest, TrustedServersAndSkippedTypesPassUnscanned)
{
    // Trusted by address alone, while the connection below names port 8080: the port must not take
    // part in the match.
    TrustHttpServer(cfg_, "192.0.2.9");
    SkipType(cfg_, otypeGif, false);
    {
        // The trusted server, named with its port.
        auto connection = Connection(u"192.0.2.9:8080");
        ASSERT_EQ(connection->FromClient(Request("/t")), S_OK);
        ASSERT_EQ(connection->FromServer(Response(CleanBody(3000))), S_OK);
        EXPECT_EQ(ReadResponses(connection->toClient).size(), 1u);
    }
    {
        auto connection = Connection();
        ASSERT_EQ(connection->FromClient(Request("/i.gif") + Request("/i.png")), S_OK);
        // The content begins with the GIF signature as well as being declared image/gif, so the
        // type is the same whichever of the two is looked at.
        const std::string gif = "GIF89a" + CleanBody(3000);
        ASSERT_EQ(connection->FromServer(Response(gif, "image/gif") + Response("\x89PNG\r\n" + CleanBody(300))), S_OK);
        // The GIF went out at once; the other body is scanned.
        const auto responses = ReadResponses(connection->toClient);
        // One response and not two: the PNG behind the GIF is held for its scan, whose verdict
        // this case never gives.
        ASSERT_EQ(responses.size(), 1u);
        EXPECT_TRUE(responses[0].body == gif);
        EXPECT_EQ(scanner_->ScanCount(), 1u);
    }
    // Repeated after both connections are gone: the trusted one started no scan, and tearing down
    // the other with a scan pending started none either.
    EXPECT_EQ(scanner_->ScanCount(), 1u);
}

// An infected result outlives the connection that produced it. Each connection closes with its
// block, so what the later ones find can come from the shared history alone.
TEST_F(RulvaneExTest, TheHistoryAnswersOnlyForTheSameServerAndPort)
{
    const std::string request = Request("/eicar.com", "www.example.com");
    {
        auto connection = Connection(u"192.0.2.7:80");
        ASSERT_EQ(connection->FromClient(request), S_OK);
        ASSERT_EQ(connection->FromServer(Response(CleanBody(500))), S_OK);
        ASSERT_EQ(scanner_->Verdict(0, sresultInfected, u"Test.EICAR"), S_OK);
        connection->Pump();
        EXPECT_NE(connection->toClient.find("Test.EICAR"), std::string::npos);
    }
    // The same server and port: answered from the history, without a scan.
    {
        auto connection = Connection(u"192.0.2.7:80");
        ASSERT_EQ(connection->FromClient(request), S_OK);
        ASSERT_EQ(connection->FromServer(Response(CleanBody(500))), S_OK);
        // The count stays at the 1 of the first connection, so the page below was made without
        // asking the scanner again.
        EXPECT_EQ(scanner_->ScanCount(), 1u);
        const auto responses = ReadResponses(connection->toClient);
        ASSERT_EQ(responses.size(), 1u);
        EXPECT_NE(responses[0].body.find("Test.EICAR"), std::string::npos);
        EXPECT_NE(responses[0].body.find("www.example.com/eicar.com"), std::string::npos);  // as the client asked
    }
    // The same Host and path on another server or port: scanned.
    size_t scans = 1;
    for (const char16_t* server : {u"198.51.100.1:80", u"192.0.2.7:8080"}) {
        auto connection = Connection(server);
        ASSERT_EQ(connection->FromClient(request), S_OK);
        ASSERT_EQ(connection->FromServer(Response(CleanBody(500))), S_OK);
        EXPECT_EQ(scanner_->ScanCount(), ++scans) << platform::Narrow(server);
        // Held for its own verdict, so neither the infected page nor the body has gone out.
        EXPECT_EQ(connection->toClient, "");
    }
}

// The refusal is made up locally and queued for the client, which gets it although the server
// never saw a byte and never answered.
TEST_F(RulvaneExTest, ARefusedFirstRequestIsAnsweredWithoutTheServer)
{
    auto connection = Connection();
    // A status line from the client: refused before anything reached the server.
    ASSERT_EQ(connection->FromClient("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"), S_OK);
    EXPECT_EQ(connection->toServer, "");
    const auto responses = ReadResponses(connection->toClient);
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].statusLine.substr(0, 12), "HTTP/1.1 400");
    EXPECT_EQ(connection->clientEnd, kGracefulEnd);
    EXPECT_EQ(scanner_->ScanCount(), 0u);
    // Later client bytes are ignored.
    EXPECT_EQ(connection->FromClient(Request("/later")), S_OK);
    EXPECT_EQ(connection->toServer, "");
}

// Looks into the queue itself, which the bytes at the client cannot show: the refusal must be
// entered under the number of the response it created and not under the one already there.
TEST_F(RulvaneExTest, TheRefusalIsQueuedAsTheErrorResponseItAdded)
{
    CComPtr<IRulvaneEx> rules = NewHttpRules();
    FilterHarness connection;
    connection.Attach(rules);
    ASSERT_EQ(connection.Init(u"10.0.0.1", u"192.0.2.7:80"), S_OK);
    // The server speaks first: its response is file 0 of the direction.
    ASSERT_EQ(connection.FromServer(Response(CleanBody(100))), S_OK);
    ASSERT_EQ(Object(rules)->QueuedFiles(), std::vector<ULONG>{0});
    // The client's first request is refused: its error response is file 1.
    ASSERT_EQ(connection.FromClient("BREW /pot HTTP/1.1\r\nHost: h\r\n\r\n"), S_OK);
    // The refusal waits behind the held response and does not overtake it, even though it needs no
    // scan.
    EXPECT_EQ(Object(rules)->QueuedFiles(), (std::vector<ULONG>{0, 1}));
    ASSERT_EQ(scanner_->Verdict(0, sresultClean), S_OK);
    // Waits for the end and not for the first bytes: the body of file 0 comes first, and the
    // refusal that closes the connection follows. The limit is 2000 ms.
    ASSERT_TRUE(connection.PumpUntil([&] { return Ended(connection.clientEnd); }, 2000));
    const auto responses = ReadResponses(connection.toClient);
    ASSERT_EQ(responses.size(), 2u);
    // The request is well formed but its method is not accepted, hence 405 and not the 400 that a
    // malformed request gets.
    EXPECT_EQ(responses[1].statusLine.substr(0, 12), "HTTP/1.1 405");
}

// The purge runs once a process: like every case here, this one runs in a
// process of its own under ctest.
TEST_F(RulvaneExTest, TheFirstRulesObjectOfAProcessPurgesWhatGoneProcessesLeft)
{
    namespace fs = std::filesystem;
    const std::string store = root_ / "drive_c/ubra/store";
    // A process number far above what Linux hands out, so the folder cannot belong to a running
    // process.
    const std::string left = store + "/rules-999999999/{0A5E2C1D-0000-4000-8000-000000000001}";
    // This folder carries the number of the live test process, so a purge that just asked whether
    // the process exists would keep the file. It must go as well, because this process has not
    // stored anything yet.
    const std::string own = store + "/rules-" + std::to_string(getpid()) + "/{0A5E2C1D-0000-4000-8000-000000000002}";
    testsupport::WriteFile(left, "left by a crash");
    testsupport::WriteFile(own, "left by an earlier process with this pid");
    // Creating the first object triggers the purge, so both files have to be on disk before this
    // line.
    auto connection = Connection();
    EXPECT_FALSE(fs::exists(left));
    EXPECT_FALSE(fs::exists(store + "/rules-999999999"));
    EXPECT_FALSE(fs::exists(own));
    // The objects of this process lie in its own folder.
    ASSERT_EQ(connection->FromClient(Request("/a")), S_OK);
    ASSERT_EQ(connection->FromServer(Response(CleanBody(100))), S_OK);
    ASSERT_EQ(scanner_->ScanCount(), 1u);
    ObjectInfoT info{};
    ASSERT_EQ(scanner_->Scans()[0].store->getObjectInfo(scanner_->Scans()[0].objectId, &info), S_OK);
    // The name is a BSTR, so its length is taken from SysStringLen. The folder that holds the file
    // is compared, which shows that the purge did not stop the process from using its own folder
    // afterwards.
    EXPECT_EQ(fs::path(platform::Narrow(std::u16string_view(info.physicalName, SysStringLen(info.physicalName))))
                  .parent_path()
                  .filename()
                  .string(),
              "rules-" + std::to_string(getpid()));
    // The string in the filled structure belongs to the caller.
    SysFreeString(info.physicalName);
}

// With every earlier answer delivered, nothing from the server will come to move the queue on. The
// refusal has to go out by itself, or the client would wait forever.
TEST_F(RulvaneExTest, ARefusalAfterAnsweredRequestsDoesNotWaitForTheServer)
{
    auto connection = Connection();
    ASSERT_EQ(connection->FromClient(Request("/first")), S_OK);
    const std::string body = CleanBody(1000);
    ASSERT_EQ(connection->FromServer(Response(body)), S_OK);
    ASSERT_EQ(scanner_->Verdict(0, sresultClean), S_OK);
    connection->Pump();
    ASSERT_EQ(ReadResponses(connection->toClient).size(), 1u);
    // The server answered everything; the next request is refused, and the
    // server sends nothing more.
    ASSERT_EQ(connection->FromClient("GET /bad HTTP/9x\r\nHost: h\r\n\r\n"), S_OK);
    ASSERT_TRUE(connection->PumpUntil([&] { return Ended(connection->clientEnd); }, 2000)) << connection->toClient;
    const auto responses = ReadResponses(connection->toClient);
    ASSERT_EQ(responses.size(), 2u);
    EXPECT_TRUE(responses[0].body == body);
    EXPECT_EQ(responses[1].statusLine.substr(0, 12), "HTTP/1.1 400");
    EXPECT_EQ(connection->clientEnd, kGracefulEnd);
}

// The end of the client's direction must not overtake its data. Of the 100000 bytes announced just
// 30000 arrive, so the body never completes and the end itself has to push out what was held.
TEST_F(RulvaneExTest, AClientsHalfCloseSendsWhatItSentBeforeTheEnd)
{
    auto connection = Connection();
    const std::string part = CleanBody(30000);
    const std::string head = "POST /upload HTTP/1.1\r\nHost: h\r\nContent-Length: 100000\r\n\r\n";
    ASSERT_EQ(connection->FromClient(head + part), S_OK);
    ASSERT_EQ(connection->FromClient("", true), S_OK);
    // The body bytes the parser still held went out before the end.
    EXPECT_EQ(connection->serverEnd, kGracefulEnd);
    EXPECT_NE(connection->toServer.find(part), std::string::npos) << connection->toServer.size();
}

// Having nothing to give is a normal answer and not an error of the session: after the empty pulls
// the same object goes on and delivers the whole body.
TEST_F(RulvaneExTest, PullsThatCannotGiveAnythingAreNoDataNow)
{
    CComPtr<IRulvaneEx> rules = NewHttpRules();
    FilterHarness harness;
    harness.Attach(rules);
    ASSERT_EQ(harness.Init(u"10.0.0.1", u"192.0.2.7:80"), S_OK);
    // A request whose body is not yet movable: the head goes, then nothing.
    const std::string head = "POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 200000\r\n\r\n";
    ASSERT_EQ(harness.FromClient(head + CleanBody(1000)), S_OK);
    // The head has gone out but the direction is still open, as most of the body is yet to come.
    EXPECT_EQ(harness.serverEnd, S_OK);
    EXPECT_EQ(harness.toServer.substr(0, head.size()), head);
    ULONG length = 5;
    BYTE buffer[8];
    // Even a pull with room for 0 bytes says that there is no data, in either direction, and does
    // not report an empty success.
    EXPECT_EQ(rules->nextBlockOutEx(direction2Server, 0, &length, buffer, nullptr), RULES_E_NODATA);
    EXPECT_EQ(rules->nextBlockOutEx(direction2Client, 0, &length, buffer, nullptr), RULES_E_NODATA);
    EXPECT_EQ(length, 0u);
    // More of the body is announced again and goes out.
    const size_t before = harness.toServer.size();
    ASSERT_EQ(harness.FromClient(CleanBody(199000, 3)), S_OK);
    // The second block brings 199000 bytes but the output grows by 200000: the 1000 bytes of the
    // first block had been held back and go out with it.
    EXPECT_EQ(harness.toServer.size(), before + 200000);
}

// Nothing is checked at the end of a round. The case passes if no call crashes or hangs, whatever
// code the blocks get, so it says most when run under a memory or thread checker.
TEST_F(RulvaneExTest, ShuttingDownWhileBlocksArriveNeverTouchesWhatWasReleased)
{
    // Bounded: a few rounds of blocks on one thread against a shutdown on another.
    for (int round = 0; round < 20; ++round) {
        CComPtr<IRulvaneEx> rules = NewHttpRules();
        FilterHarness harness;
        harness.Attach(rules);
        ASSERT_EQ(harness.Init(u"10.0.0.1", u"192.0.2.7:80"), S_OK);
        std::string block = Request("/x") + Request("/y");
        std::thread feeder([&] {
            for (int i = 0; i < 200; ++i) {
                // The call takes a pointer to writable bytes, so each one gets its own copy and
                // the block stays intact for the next.
                std::string copy = block;
                const HRESULT hr = rules->nextBlockInEx(i % 2 ? direction2Client : direction2Server,
                                                        static_cast<ULONG>(copy.size()), 0,
                                                        reinterpret_cast<BYTE*>(copy.data()), VARIANT_FALSE);
                // This is what an object without a session answers, so once the shutdown has taken
                // effect more blocks would test nothing new.
                if (hr == RULES_E_INTERNAL) break;
            }
        });
        // Called without waiting for the feeder, so it may fall before the first block, between
        // two blocks or in the middle of one; the rounds spread these chances.
        rules->shutdown();
        // The thread uses rules and block by reference, so it must have ended before they go out
        // of scope; destroying a thread that is still joinable would also end the process.
        feeder.join();
    }
}

}  // namespace
