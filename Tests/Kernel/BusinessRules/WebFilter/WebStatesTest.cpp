// Every (state, event) pair of the web state machine, and the rules behind
// them: verdicts, the scan request, the end of a connection in any state,
// a service that was not ready, the bounded state record and the pages.
#include <gtest/gtest.h>

#include <map>

#include "Kernel/BusinessRules/WebFilter/WebStates.h"
#include "WebFilterFixture.h"

using namespace webtest;

namespace {

enum class Event { onCreate, onDestroy, onOpen, onRequestDone, needsOpen, onNewRequest, nextBlockIn, lastBlockIn,
                   nextBlockOut, blockPage, errorPage };
// The table test walks this list, so an event added to the enum is tested only once it stands here
// too.
const Event kEvents[] = {Event::onCreate,  Event::onDestroy,    Event::onOpen,      Event::onRequestDone,
                         Event::needsOpen, Event::onNewRequest, Event::nextBlockIn, Event::lastBlockIn,
                         Event::nextBlockOut, Event::blockPage, Event::errorPage};
const char* Name(Event e)
{
    // Indexed by the enum's value, so the names have to keep the order of Event and a new event
    // needs its name here.
    static const char* const names[] = {"onCreate",     "onDestroy",   "onOpen",      "onRequestDone",
                                        "needsOpen",    "onNewRequest", "nextBlockIn", "lastBlockIn",
                                        "nextBlockOut", "blockPage",   "errorPage"};
    return names[static_cast<int>(e)];
}

struct Outcome {
    HRESULT answer;
    const char16_t* next;  // null: unchanged
};

struct StateRow {
    const char16_t* state;
    std::map<Event, Outcome> taken;  // every other event: E_NOTIMPL, unchanged
};

// Whatever the state, the end of the connection lets go of everything.
const Outcome kReleased{S_OK, u"WsConstructed"};

// The answers depend on how Reach arrives and on what Fire passes. In WsBeforePump nextBlockIn
// brings 10 body bytes, past the 6 that settle the type, hence WsNormalPump. In WsComplexPump 59
// bytes are known, too few to fill the 8196 offered, hence RULES_E_NODATA. In WsNormalPump
// lastBlockIn changes no state although the verdict comes at once, because the verdict is taken up
// by the next read-out. No infection stands behind these rows, and where blockPage is taken it
// answers RULES_E_INTERNAL.
const StateRow kTable[] = {
    {u"WsConstructed",
     {{Event::onCreate, {S_OK, u"WsCreated"}},
      {Event::needsOpen, {1, nullptr}},
      {Event::onOpen, {S_OK, u"WsIdle"}},
      {Event::onDestroy, {E_NOTIMPL, nullptr}}}},
    {u"WsCreated",
     {{Event::onOpen, {S_OK, u"WsIdle"}}, {Event::onDestroy, kReleased}, {Event::needsOpen, {1, nullptr}}}},
    {u"WsIdle",
     {{Event::onNewRequest, {0, u"WsBeforePump"}}, {Event::onRequestDone, {S_OK, u"WsCreated"}},
      {Event::onDestroy, kReleased}}},
    {u"WsBeforePump",
     {{Event::needsOpen, {0, nullptr}}, {Event::nextBlockIn, {RULES_S_HELD, u"WsNormalPump"}},
      {Event::lastBlockIn, {S_OK, u"WsNormalPumpCompleted"}}, {Event::onDestroy, kReleased}}},
    {u"WsDirectPump",
     {{Event::needsOpen, {0, nullptr}}, {Event::nextBlockIn, {RULES_S_PASSTHROUGH, nullptr}},
      {Event::lastBlockIn, {S_OK, u"WsDirectPumpCompleted"}}, {Event::nextBlockOut, {RULES_E_NODATA, nullptr}},
      {Event::onDestroy, kReleased}}},
    {u"WsDirectPumpCompleted", {{Event::nextBlockOut, {RULES_S_ENDOFDATA, u"WsIdle"}}, {Event::onDestroy, kReleased}}},
    {u"WsNormalPumpCompleted",
     {{Event::nextBlockOut, {RULES_S_DATA, nullptr}}, {Event::blockPage, {RULES_E_INTERNAL, nullptr}},
      {Event::onDestroy, kReleased}}},
    {u"WsNormalPump",
     {{Event::needsOpen, {0, nullptr}},
      {Event::nextBlockIn, {RULES_S_HELD, nullptr}},
      {Event::lastBlockIn, {S_OK, nullptr}},
      // No scan was asked for: no verdict comes, and the bounded wait ends
      // with the error page.
      {Event::nextBlockOut, {RULES_S_COMPLETE, u"WsIdle"}},
      {Event::blockPage, {RULES_E_INTERNAL, nullptr}},
      {Event::errorPage, {S_OK, u"WsIdle"}},
      {Event::onDestroy, kReleased}}},
    {u"WsComplexPump",
     {{Event::needsOpen, {0, nullptr}}, {Event::nextBlockIn, {RULES_S_SENDBLOCK, nullptr}},
      {Event::lastBlockIn, {S_OK, u"WsComplexPumpScanRunning"}}, {Event::nextBlockOut, {RULES_E_NODATA, nullptr}},
      {Event::onDestroy, kReleased}}},
    {u"WsComplexPumpScanRunning",
     {{Event::needsOpen, {0, nullptr}}, {Event::nextBlockOut, {RULES_S_DATA, u"WsComplexPumpCompleted"}},
      {Event::blockPage, {RULES_E_INTERNAL, nullptr}}, {Event::onDestroy, kReleased}}},
    {u"WsComplexPumpCompleted",
     {{Event::needsOpen, {0, nullptr}}, {Event::nextBlockOut, {RULES_S_DATA, nullptr}},
      {Event::blockPage, {RULES_E_INTERNAL, nullptr}}, {Event::onDestroy, kReleased}}},
    {u"WsErrorOccured",
     {{Event::needsOpen, {0, nullptr}}, {Event::errorPage, {S_OK, u"WsIdle"}}, {Event::onDestroy, kReleased}}},
    {u"WsHandicappedPump",
     {{Event::needsOpen, {0, nullptr}}, {Event::onNewRequest, {0, nullptr}},
      {Event::nextBlockIn, {RULES_S_PASSTHROUGH, nullptr}}, {Event::lastBlockIn, {S_OK, nullptr}},
      {Event::nextBlockOut, {RULES_S_ENDOFDATA, u"WsIdle"}}, {Event::onDestroy, kReleased}}},
};

class StateTable : public WebFilterTest, public ::testing::WithParamInterface<StateRow> {
protected:
    HRESULT Fire(RulvaneWebImpl& context, Event event)
    {
        BYTE buffer[8196] = {};
        ULONG size = sizeof buffer;
        switch (event) {
        case Event::onCreate: return context.onCreate();
        case Event::onDestroy: return context.onDestroy();
        case Event::onOpen: return context.onOpen();
        case Event::onRequestDone: return context.onRequestDone();
        case Event::needsOpen: return context.needsOpen();
        // An untrusted host, so that WsIdle goes on to WsBeforePump and not to WsDirectPump.
        case Event::onNewRequest: return context.onNewRequest(Untrusted());
        case Event::nextBlockIn: return In(context, kHead + kBody);
        case Event::lastBlockIn: return context.lastBlockIn();
        case Event::nextBlockOut: return context.nextBlockOut(buffer, &size);
        case Event::blockPage: size = 8195; return context.blockPage(buffer, &size);
        case Event::errorPage: size = 8195; return context.errorPage(E_FAIL, buffer, &size);
        }
        // Reached only by a value outside the enum.
        return E_UNEXPECTED;
    }
};

TEST_P(StateTable, EveryEventOfTheState)
{
    const StateRow& row = GetParam();
    // The two direct pump rows need this, since Reach gets there with a request to this server.
    TrustServer(u"trusted.example");
    for (Event event : kEvents) {
        SCOPED_TRACE(Name(event));
        // Each event meets a fresh context, because the one before it may have left the state.
        ContextPtr context = Reach(row.state);
        ASSERT_EQ(StateOf(*context), row.state);
        const int unregisteredBefore = scanner_->Unregistrations();
        const auto found = row.taken.find(event);
        const Outcome expected = found != row.taken.end() ? found->second : Outcome{E_NOTIMPL, nullptr};
        EXPECT_EQ(Fire(*context, event), expected.answer);
        EXPECT_EQ(StateOf(*context), expected.next != nullptr ? expected.next : row.state);
        if (event == Event::onDestroy && expected.answer == S_OK) {
            // Nothing is left: no scanner registration, no stored object.
            EXPECT_EQ(scanner_->Registered(), 0u);
            // Not strictly greater, because a context that never registered, as in
            // WsHandicappedPump, has nothing to unregister.
            EXPECT_GE(scanner_->Unregistrations(), unregisteredBefore);
            EXPECT_EQ(StoredObjects(), 0u);
        }
        // Clears the registration and the stored object before the next event, because the checks
        // above count them for the whole fixture. After Event::onDestroy this is a second call,
        // which WsConstructed answers with E_NOTIMPL and no effect.
        context->onDestroy();
    }
}

// The state's name becomes part of the test's name, where googletest accepts only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(States, StateTable, ::testing::ValuesIn(kTable), [](const auto& info) {
    return platform::Narrow(info.param.state);
});

TEST_F(WebFilterTest, ScannedResponseIsHeldThenDeliveredWhole)
{
    ContextPtr c = Reach(u"WsNormalPump");
    EXPECT_EQ(StoredObjects(), 1u);
    ASSERT_EQ(c->lastBlockIn(), S_OK);
    ASSERT_EQ(scanner_->ScanCount(), 1u);
    EXPECT_EQ(scanner_->Scans()[0].option, 0u);  // nothing reached the client: a cure is allowed
    EXPECT_EQ(Drain(*c), kHead + kBody);
    EXPECT_EQ(StateOf(*c), u"WsIdle");
    // By the end of the request, at the latest, the stored object and the scanner registration
    // have to be gone; the connection itself is still open.
    EXPECT_EQ(c->onRequestDone(), S_OK);
    EXPECT_EQ(StoredObjects(), 0u);
    EXPECT_EQ(scanner_->Unregistrations(), 1);
}

struct VerdictCase {
    ScanningResultT result;
    bool delivered;  // the body goes out; else a page replaces it
    const char* pageHas;
};

class Verdicts : public WebFilterTest, public ::testing::WithParamInterface<VerdictCase> {};

TEST_P(Verdicts, VerdictDecidesBetweenTheBodyAndAPage)
{
    scanner_->VerdictAtOnce(GetParam().result, u"Test.<Virus>");
    ContextPtr c = Reach(u"WsNormalPump");
    ASSERT_EQ(c->lastBlockIn(), S_OK);
    const std::string out = Drain(*c);
    if (GetParam().delivered) {
        EXPECT_EQ(out, kHead + kBody);
    } else {
        // With position 0 rfind matches only at the very start: the page brings its own head, and
        // nothing of the held response may precede it.
        EXPECT_EQ(out.rfind("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n", 0), 0u) << out;
        EXPECT_NE(out.find(GetParam().pageHas), std::string::npos) << out;
        EXPECT_EQ(out.find(kBody), std::string::npos);
    }
    EXPECT_EQ(StateOf(*c), u"WsIdle");
}

// Only an infection or a result without a meaning of its own holds the body back; a failed or
// skipped scan lets it through. The value 99 must end like sresultUnknown, with the number of
// E_FAIL on the page.
INSTANTIATE_TEST_SUITE_P(Results, Verdicts,
                         ::testing::Values(VerdictCase{sresultClean, true, ""}, VerdictCase{sresultNonScanned, true, ""},
                                           VerdictCase{sresultDamaged, true, ""}, VerdictCase{sresultChanged, true, ""},
                                           VerdictCase{sresultScanError, true, ""},
                                           // The virus name is escaped in the page.
                                           VerdictCase{sresultInfected, false, "Test.&lt;Virus&gt;"},
                                           VerdictCase{sresultUnknown, false, "0x80004005"},
                                           VerdictCase{static_cast<ScanningResultT>(99), false, "0x80004005"}));

TEST_F(WebFilterTest, InfectedVerdictIsRememberedForTheNextRequest)
{
    scanner_->VerdictAtOnce(sresultInfected);
    ContextPtr c = Reach(u"WsNormalPump");
    ASSERT_EQ(c->lastBlockIn(), S_OK);
    Drain(*c);
    c->onRequestDone();
    // The same URL on another connection: known at once, no scan.
    ContextPtr d = NewContext();
    d->onCreate();
    d->onOpen();
    // The verdict was reached on the first connection, so it must be kept outside the context. The
    // answer 1 means a block page is due at once, where 0 would let the request go on to
    // WsBeforePump.
    EXPECT_EQ(d->onNewRequest(Untrusted()), 1);
    BYTE page[8196];
    ULONG size = 8195;
    EXPECT_EQ(d->blockPage(page, &size), S_OK);
    EXPECT_NE(std::string(reinterpret_cast<char*>(page), size).find("Test.Virus"), std::string::npos);
    EXPECT_EQ(StateOf(*d), u"WsIdle");
    // Still the single scan of the first connection.
    EXPECT_EQ(scanner_->ScanCount(), 1u);
    d->onDestroy();
}

TEST_F(WebFilterTest, AVerdictForAnotherObjectChangesNothing)
{
    // No verdict comes by itself, so the test sets the order in which the two arrive.
    scanner_->VerdictAtOnce(std::nullopt);
    ContextPtr c = Reach(u"WsNormalPump");
    ASSERT_EQ(c->lastBlockIn(), S_OK);
    GUID other{};
    CoCreateGuid(&other);
    // The stray infection is answered with S_OK but must not be taken up; otherwise the read-out
    // below would give a page instead of the body.
    EXPECT_EQ(scanner_->VerdictFor(GUID{}, other, sresultInfected), S_OK);
    // Its own verdict still decides.
    EXPECT_EQ(scanner_->VerdictFor(GUID{}, scanner_->Scans()[0].objectId, sresultClean), S_OK);
    EXPECT_EQ(Drain(*c), kHead + kBody);
}

TEST_F(WebFilterTest, FullScanQueuePassesTheResponseUnscanned)
{
    scanner_->AnswerScans(SCAN_E_QUEUEFULL);
    ContextPtr c = Reach(u"WsNormalPump");
    EXPECT_EQ(c->lastBlockIn(), S_OK);
    // No verdict will come, so lastBlockIn goes straight to the completed state instead of staying
    // in WsNormalPump, and the read-out has nothing to wait for.
    EXPECT_EQ(StateOf(*c), u"WsNormalPumpCompleted");
    EXPECT_EQ(Drain(*c), kHead + kBody);
}

TEST_F(WebFilterTest, OtherScanFailuresAreReturned)
{
    scanner_->AnswerScans(E_OUTOFMEMORY);
    ContextPtr c = Reach(u"WsNormalPump");
    // Unlike a full queue, this failure is not turned into a pass; the caller gets the scanner's
    // own code.
    EXPECT_EQ(c->lastBlockIn(), E_OUTOFMEMORY);
}

TEST_F(WebFilterTest, ResponseWithoutBodyPassesWithoutAScan)
{
    ContextPtr c = Reach(u"WsBeforePump");
    ASSERT_EQ(In(*c, "HTTP/1.1 204 No Content\r\n\r\n"), RULES_S_HELD);
    EXPECT_EQ(c->lastBlockIn(), S_OK);
    // Only a head arrived, so there is nothing to scan and lastBlockIn completes the response
    // without a verdict.
    EXPECT_TRUE(scanner_->Scans().empty());
    EXPECT_EQ(StateOf(*c), u"WsNormalPumpCompleted");
    EXPECT_EQ(Drain(*c), "HTTP/1.1 204 No Content\r\n\r\n");
}

TEST_F(WebFilterTest, SkippedTypeFlushesWhatWasHeld)
{
    SkipType(otypeGif);
    ContextPtr c = Reach(u"WsBeforePump");
    const std::string gif = "GIF89a and the rest";
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 19\r\n\r\n";
    // The type is judged once six body bytes are stored, not from a first
    // block of fewer.
    EXPECT_EQ(In(*c, head + "G"), RULES_S_HELD);
    EXPECT_EQ(StateOf(*c), u"WsBeforePump");
    // 1 + 4 = 5 body bytes so far, one short of a judgement.
    EXPECT_EQ(In(*c, "IF89"), RULES_S_HELD);
    // The body reaches 19 bytes and its type is known. RULES_S_FLUSH tells the caller to read out
    // what was held, this block included, before later blocks pass straight through.
    EXPECT_EQ(In(*c, "a and the rest"), RULES_S_FLUSH);
    EXPECT_EQ(StateOf(*c), u"WsDirectPump");
    std::string out;
    // The head and the body leave in separate reads, although the room of 8196 bytes would take
    // both.
    EXPECT_EQ(Out(*c, &out), RULES_S_DATA);
    EXPECT_EQ(out, head);
    EXPECT_EQ(Out(*c, &out), RULES_S_DATA);
    EXPECT_EQ(out, gif);
    EXPECT_EQ(Out(*c, &out), RULES_E_NODATA);  // the direct pump's end of held data
    EXPECT_TRUE(scanner_->Scans().empty());
}

TEST_F(WebFilterTest, TypeIsJudgedOnceSixBodyBytesAreStored)
{
    SkipType(otypeExecutable);
    ContextPtr c = Reach(u"WsBeforePump");
    // "M" alone is not an executable; once "MZ" is there with four more bytes it is.
    EXPECT_EQ(In(*c, "HTTP/1.1 200 OK\r\n\r\nM"), RULES_S_HELD);
    // The two letters are together now, but with 2 body bytes the type stays open; the next block
    // brings the count to 6.
    EXPECT_EQ(In(*c, "Z"), RULES_S_HELD);
    EXPECT_EQ(In(*c, "1234"), RULES_S_FLUSH);
}

TEST_F(WebFilterTest, PartialContentIsRefusedWithTheRangePage)
{
    ContextPtr c = Reach(u"WsBeforePump");
    // The status alone decides: the refusal comes although only two body bytes are there, fewer
    // than are needed to judge a type.
    EXPECT_EQ(In(*c, "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-1/2\r\n\r\nab"), RULES_E_RANGE);
    EXPECT_EQ(StateOf(*c), u"WsErrorOccured");
    BYTE page[8196];
    ULONG size = 8195;
    EXPECT_EQ(c->errorPage(RULES_E_RANGE, page, &size), S_OK);
    // This code selects a bare 416 head with no body, unlike the page for E_FAIL, which starts
    // with a 200 status line.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(page), size),
              "HTTP/1.1 416 Requested range not satisfiable\r\nConnection: close\r\n\r\n");
}

TEST_F(WebFilterTest, TrickledDownloadWithABadVerdictIsCut)
{
    scanner_->VerdictAtOnce(sresultInfected);
    ContextPtr c = Reach(u"WsComplexPump");
    EXPECT_EQ(c->lastBlockIn(), S_OK);
    ASSERT_EQ(scanner_->ScanCount(), 1u);
    // Once a response trickles, the client may already hold its length and first bytes, so a cure
    // that changes the object would no longer match them.
    EXPECT_EQ(scanner_->Scans()[0].option, static_cast<ULONG>(scanNoCure));
    std::string out;
    // For the same reason no page can replace the response: WEB_E_CUT ends it where it stands, and
    // the state returns to WsIdle so that onRequestDone is accepted.
    EXPECT_EQ(Out(*c, &out), WEB_E_CUT);
    EXPECT_EQ(out, "");
    EXPECT_EQ(StateOf(*c), u"WsIdle");
    // The connection serves its next request as usual.
    EXPECT_EQ(c->onRequestDone(), S_OK);
    EXPECT_EQ(c->onOpen(), S_OK);
    EXPECT_EQ(c->onNewRequest(Request("example.org", "http://example.org/next")), 0);
    EXPECT_EQ(StateOf(*c), u"WsBeforePump");
}

TEST_F(WebFilterTest, TrickleReadOutKeepsTheHeldBackShare)
{
    // 10 % held back: an offered buffer of 8196 bytes goes out only once
    // more than 9106 bytes are known.
    ContextPtr c = Reach(u"WsBeforePump");
    const std::string head = "HTTP/1.1 200 OK\r\n\r\n";
    // The head has 19 bytes, so the body takes 9087 to make 9106. Nine tenths of that is 8195.4,
    // just short of the 8196 offered; one more byte gives 8196.3.
    ASSERT_EQ(In(*c, head + std::string(9106 - head.size(), 'a')), RULES_S_HELD);
    g_now += 301;
    // An empty block adds nothing to the count but lets the context notice that the delay has
    // passed.
    ASSERT_EQ(In(*c, ""), RULES_S_SENDBLOCK);
    ASSERT_EQ(StateOf(*c), u"WsComplexPump");
    EXPECT_EQ(Out(*c), RULES_E_NODATA);
    ASSERT_EQ(In(*c, "b"), RULES_S_SENDBLOCK);
    std::string out;
    EXPECT_EQ(Out(*c, &out), RULES_S_DATA);
    // The share only decides whether anything may go out; this first read still stops at the end
    // of the head.
    EXPECT_EQ(out, head);
}

TEST_F(WebFilterTest, ServiceNotReadyAtTheFirstRequestIsTriedAgainAtTheNext)
{
    watchdog_->scannerAnswer = WDOG_E_NOTREADY;
    ContextPtr c = NewContext();
    c->onCreate();
    EXPECT_EQ(StateOf(*c), u"WsHandicappedPump");
    EXPECT_EQ(c->onNewRequest(Untrusted()), 0);
    EXPECT_EQ(In(*c, kHead + kBody), RULES_S_PASSTHROUGH);
    EXPECT_EQ(c->lastBlockIn(), S_OK);
    EXPECT_EQ(Out(*c), RULES_S_ENDOFDATA);
    // The read-out ended in WsIdle, and from there onRequestDone leads to WsCreated, the state
    // that asks to be opened again.
    EXPECT_EQ(c->onRequestDone(), S_OK);
    // The service is ready now: the next request is scanned.
    watchdog_->scannerAnswer = S_OK;
    ASSERT_EQ(c->needsOpen(), 1);
    // onCreate is not repeated: onOpen has to obtain the service that was missing the first time.
    c->onOpen();
    EXPECT_EQ(c->onNewRequest(Untrusted()), 0);
    EXPECT_EQ(StateOf(*c), u"WsBeforePump");
    c->onDestroy();
}

TEST_F(WebFilterTest, ScannerLostBetweenRequestsIsTriedAgain)
{
    ContextPtr c = Reach(u"WsIdle");
    c->onRequestDone();
    // onRequestDone gave up the registration and onOpen asks for a new one, so a scanner lost in
    // between shows up there.
    scanner_->AnswerRegistrations(HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE));
    c->onOpen();
    EXPECT_EQ(StateOf(*c), u"WsHandicappedPump");
    // No block was passed in, but this read-out is what leads to WsIdle; in WsHandicappedPump
    // itself onRequestDone would answer E_NOTIMPL and the retry would not come about.
    Out(*c);
    c->onRequestDone();
    scanner_->AnswerRegistrations(S_OK);
    ASSERT_EQ(c->needsOpen(), 1);
    c->onOpen();
    EXPECT_EQ(StateOf(*c), u"WsIdle");
    c->onDestroy();
}

TEST_F(WebFilterTest, StateRecordIsBounded)
{
    ContextPtr c = Reach(u"WsIdle");
    // A round changes the state six times, through WsBeforePump, WsNormalPump,
    // WsNormalPumpCompleted, WsIdle, WsCreated and back to WsIdle, so some 1200 changes press on
    // the limit.
    for (int i = 0; i < 200; ++i) {
        c->onNewRequest(Untrusted());
        In(*c, kHead + kBody);
        c->lastBlockIn();
        Drain(*c);
        c->onRequestDone();
        c->onOpen();
    }
    EXPECT_LE(c->stateHistory().size(), RulvaneWebImpl::kHistoryLimit);
    // Whatever is dropped to keep the bound, the newest entry has to remain and stand last.
    EXPECT_EQ(std::u16string(c->stateHistory().back().name), u"WsIdle");
    c->onDestroy();
}

TEST_F(WebFilterTest, PagesAreCutToTheOfferedRoom)
{
    ContextPtr c = Reach(u"WsNormalPump");
    BYTE page[64];
    ULONG size = sizeof page;
    EXPECT_EQ(c->errorPage(E_FAIL, page, &size), S_OK);
    // The page is longer than 64 bytes. It is cut with S_OK, and size reports the bytes given, not
    // the length the whole page would need.
    EXPECT_EQ(size, sizeof page);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(page), 17), "HTTP/1.1 200 OK\r\n");
}

}  // namespace
