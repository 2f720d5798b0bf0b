// The HTTP data filter against a scripted firewall and a scripted rules
// object, its completions delivered by hand: what it reads, pulls, sends and
// closes in each state, the hand-off writes, and the relay without rules.
#include <gtest/gtest.h>

#include "DataFilter.h"
#include "Fakes/FakeFirewall.h"
#include "Fakes/FakeRulvaneEx.h"
#include "TestRoot.h"

namespace {

using fakes::Complete;
using fakes::SocketCall;

// The pull answer for an orderly end of one direction. It is a failure HRESULT (Win32 code 1226,
// so 0x800704CA), which means that a plain success test cannot tell it from an error; the filter
// has to compare for it.
constexpr HRESULT kGracefulEnd = HRESULT_FROM_WIN32(ERROR_GRACEFUL_DISCONNECT);

// These two only fill the function slots of the kind. The fixture creates its DataFilter itself,
// and a call that did come through here would fail with E_NOTIMPL.
HRESULT MakeNothing(IFWXDataFilter**) { return E_NOTIMPL; }
HRESULT InitNothing(IFWXDataFilter*, SessionFilter*, IFWXFirewall*, IFWXSession*) { return E_NOTIMPL; }
// SessionFilter::Create gets the address of this object; static storage keeps it valid however
// long a session filter lives.
const SessionFilterKind kTestKind = {80, u"", u"", u"", u"", MakeNothing, InitNothing};

// Builds one data filter with fakes on every side of it. Make and Clear stand apart from SetUp and
// TearDown so that the table tests can rebuild the whole set for each case.
class DataFilterTest : public testsupport::PlatformTest {
protected:
    void SetUp() override { Make(); }
    void TearDown() override { Clear(); }

    // Leaves the filter initialised but without sockets; Start does the second half. Between the
    // two a test can still change what SetSockets will meet, for example set factory->refuse.
    void Make()
    {
        // Set first, so that Clear also undoes a Make that stopped at its assertion.
        made_ = true;
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        rules_ = std::make_unique<fakes::RegisteredRules>();
        firewall_ = fakes::FakeFirewall::Make();
        session_ = fakes::FakeSession::Make();
        client_ = fakes::FakeSocket::Make();
        server_ = fakes::FakeSocket::Make();
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(80);
        // Printed as signed chars these bytes would come out negative: 0xC8 would read -56, not
        // 200.
        peer.sin_addr.s_addr = htonl(0xC8C9CACBu);  // 200.201.202.203: bytes above 127
        connection_ = fakes::FakeConnection::Make(peer);
        SessionFilter::Create(&kTestKind, &sessionFilter_);
        DataFilter::Create(&filter_);
        // The same object as filter_, for the methods that the interface lacks. It holds no
        // reference of its own.
        data_ = static_cast<DataFilter*>(filter_.p);
        ASSERT_EQ(S_OK, data_->Init(sessionFilter_, firewall_, session_));
    }

    // May run twice in a row: a table test calls it before the Make of each case, and TearDown
    // calls it once more at the end.
    void Clear()
    {
        if (!made_) return;
        made_ = false;
        rulesObject_.Release();
        if (filter_) filter_->Detach();
        // Writes in flight keep the hand-off file open after Detach. They are delivered here,
        // before the references go, so that the filter can finish and the counts below can reach
        // zero.
        firewall_->DeliverHandOffs();
        filter_.Release();
        data_ = nullptr;
        sessionFilter_.Release();
        client_.Release();
        server_.Release();
        connection_.Release();
        session_.Release();
        firewall_.Release();
        rules_.reset();
        CoUninitialize();
        // Checked after the last release, so that anything but zero means a reference leaked
        // during this case.
        EXPECT_EQ(0, platform::LiveComObjectCount());
        EXPECT_EQ(0, filters::ModuleObjects());
    }

    // SetSockets is where the filter asks for its rules object and issues its first reads, so the
    // factory's latest object can be picked up only after it.
    void Start()
    {
        ASSERT_EQ(S_OK, filter_->SetSockets(client_, server_, connection_, nullptr));
        rulesObject_ = rules_->factory->Last();
    }
    std::string StateName() { return platform::Narrow(data_->State().name()); }
    fakes::FakeRulvaneEx* Rules() { return rulesObject_; }

    std::unique_ptr<fakes::RegisteredRules> rules_;
    CComPtr<fakes::FakeFirewall> firewall_;
    CComPtr<fakes::FakeSession> session_;
    CComPtr<fakes::FakeSocket> client_, server_;
    CComPtr<fakes::FakeConnection> connection_;
    CComPtr<SessionFilter> sessionFilter_;
    CComPtr<IFWXDataFilter> filter_;
    DataFilter* data_ = nullptr;
    CComPtr<fakes::FakeRulvaneEx> rulesObject_;
    bool made_ = false;
};

// The user data tells the completions apart throughout these tests: 10 is a read from the client,
// 11 a read from the server, 102 a send to the client, 103 a send to the server and 101 a hand-off
// write.
TEST_F(DataFilterTest, SetSocketsReadsServerThenClientAndNamesBothEnds)
{
    Start();
    const auto server = server_->Take();
    const auto client = client_->Take();
    ASSERT_EQ(1u, server.size());
    EXPECT_EQ(SocketCall::Recv, server[0].kind);
    EXPECT_EQ(11u, server[0].userData);
    ASSERT_EQ(1u, client.size());
    EXPECT_EQ(10u, client[0].userData);
    EXPECT_EQ("HttpStatePumping", StateName());
    EXPECT_EQ(u"client-1", rules_->factory->log.client);
    // Unsigned bytes, and the port the connection went to.
    EXPECT_EQ(u"200.201.202.203:80", rules_->factory->log.server);
    ASSERT_EQ(1u, firewall_->hooked.size());  // the hand-off file
}

// The upload moves one block at a time: read 10 completes, the block is sent with 103, and only
// the completion of that send starts the next read 10. A slow server thus holds the client back.
TEST_F(DataFilterTest, AnUploadWaitsForEachSendBeforeTheNextClientRead)
{
    Start();
    ASSERT_TRUE(Complete(client_, 10, "PUT / HTTP/1.1\r\n"));
    // The block went to the rules toward the server and came back out: sent
    // with 103, and no new client read until that send completes.
    SocketCall send;
    ASSERT_TRUE(server_->TakePending(103, &send));
    EXPECT_EQ("PUT / HTTP/1.1\r\n", send.bytes);
    SocketCall read;
    EXPECT_FALSE(client_->TakePending(10, &read));
    // Plays the server socket finishing its send. Detach passes the buffer's reference on instead
    // of dropping it at the end of the statement.
    send.completion->CompleteAsyncIO(TRUE, 0, fakes::FakeBuffer::Make(send.bytes).Detach(), 103, nullptr, 0);
    EXPECT_TRUE(client_->TakePending(10, &read));
    firewall_->DeliverHandOffs();  // the rules' notification pulls nothing more
    EXPECT_FALSE(server_->TakePending(103, &send));
}

TEST_F(DataFilterTest, TheClientsEndIsTheLastBlockAndEndsItsReads)
{
    Start();
    // Empties the list of recorded calls. Otherwise the read issued by Start would still be found
    // below and look like a read made after the client's end.
    client_->Take();
    // A successful read with no bytes is how a socket reports the end of the stream.
    ASSERT_EQ(S_OK, data_->CompleteAsyncIO(TRUE, 0, fakes::FakeBuffer::Make("").Detach(), 10, nullptr, 0));
    {
        // The inner block drops this lock before DeliverHandOffs runs, which may reach the rules
        // and their log again; std::mutex cannot be taken twice by one thread.
        std::lock_guard<std::mutex> lock(rules_->factory->log.lock);
        ASSERT_FALSE(rules_->factory->log.lastBlocks.empty());
        EXPECT_EQ(direction2Server, rules_->factory->log.lastBlocks.back().first);
        EXPECT_TRUE(rules_->factory->log.lastBlocks.back().second);
    }
    SocketCall read;
    EXPECT_FALSE(client_->TakePending(10, &read));
    // The rules then end the server's side: it is half-closed, not closed, so
    // that its response still comes.
    firewall_->DeliverHandOffs();
    EXPECT_EQ("HttpStateClientSocketClosed", StateName());
    const auto calls = server_->Take();
    bool shutdown = false, closed = false;
    for (const auto& call : calls) {
        // Only a shutdown that is not abortive counts: a reset would also end the sending side,
        // but would lose the response.
        shutdown = shutdown || (call.kind == SocketCall::Shutdown && call.abortive == 0);
        closed = closed || call.kind == SocketCall::Close;
    }
    EXPECT_TRUE(shutdown);
    EXPECT_FALSE(closed);
}

TEST_F(DataFilterTest, ResponseBytesGoOutThroughHandOffsUntilTheGracefulEnd)
{
    Start();
    server_->Take();
    client_->Take();
    // More than two sends can carry: with at most 8192 bytes each, 20000 bytes need at least
    // three, for instance 8192 + 8192 + 3616.
    const std::string body(20000, 'r');
    // Read completions are delivered on the server socket, as the firewall would.
    ASSERT_EQ(S_OK, data_->CompleteAsyncIO(TRUE, 0, fakes::FakeBuffer::Make(body).Detach(), 11, nullptr, 0));
    SocketCall read;
    EXPECT_TRUE(server_->TakePending(11, &read));  // the download reads on
    EXPECT_EQ(1, firewall_->DeliverHandOffs());
    std::string received;
    SocketCall send;
    // Each completion makes the filter pull again, so the next send appears while the loop runs.
    // It ends when a pull finds nothing more in the rules object.
    while (client_->TakePending(102, &send)) {
        EXPECT_LE(send.bytes.size(), 8192u);
        received += send.bytes;
        send.completion->CompleteAsyncIO(TRUE, 0, fakes::FakeBuffer::Make(send.bytes).Detach(), 102, nullptr, 0);
    }
    EXPECT_EQ(body, received);
    // The server's end: the pull after it answers the graceful end.
    ASSERT_EQ(S_OK, data_->CompleteAsyncIO(TRUE, 0, fakes::FakeBuffer::Make("").Detach(), 11, nullptr, 0));
    firewall_->DeliverHandOffs();
    EXPECT_EQ("HttpStateServerSocketClosed", StateName());
    // Starts at 1 so that the 0 expected below must have been written by Closed.
    DWORD abortive = 1;
    EXPECT_TRUE(client_->Closed(&abortive));
    EXPECT_EQ(0u, abortive);
}

TEST_F(DataFilterTest, ASlowClientHasOneSendInFlightWhateverTheServerSends)
{
    Start();
    // Five blocks of 16384 are 81920 bytes, ten times what one send of 8192 can take, and no send
    // is completed in between.
    for (int block = 0; block < 5; ++block) {
        ASSERT_TRUE(Complete(server_, 11, std::string(16384, static_cast<char>('a' + block))));
        firewall_->DeliverHandOffs();
    }
    // Five server blocks, five notifications: still one send toward the
    // client; the rest waits in the rules object.
    int sends = 0;
    // The list also holds the client read issued by Start, so only the sends are counted.
    for (const SocketCall& call : client_->Take()) sends += call.kind == SocketCall::Send ? 1 : 0;
    EXPECT_EQ(1, sends);
}

TEST_F(DataFilterTest, PullAnswersDecideWhatHappensToTheConnection)
{
    // answer is what the rules give to the next pull in that direction; clientAbortive is compared
    // only where clientClosed is true.
    struct Case {
        const char* name;
        DirectionT direction;
        HRESULT answer;
        const char* state;
        bool clientClosed;
        DWORD clientAbortive;
    } const cases[] = {
        {"nothing now: the chain pauses", direction2Client, RULES_E_NODATA, "HttpStatePumping", false, 0},
        {"graceful end toward the client", direction2Client, kGracefulEnd, "HttpStateServerSocketClosed", true, 0},
        {"a cut body: the client is reset", direction2Client, RULES_E_CUT, "HttpStateSocketsClosed", true, 1},
        {"an unreadable response: cut", direction2Client, E_UNEXPECTED, "HttpStateSocketsClosed", true, 1},
        {"a failed request pull: cut", direction2Server, RULES_E_INTERNAL, "HttpStateSocketsClosed", true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Several cases end with closed sockets, so each needs a fresh filter. Clear also checks
        // for leaks, which ties a leak to the case before it.
        Clear();
        Make();
        Start();
        client_->Take();
        // Must be queued before the hand-off is delivered, because the pull made there uses it up.
        Rules()->QueueAnswer(c.direction, c.answer);
        const CComPtr<IRulvaneEventsEx> sink = Rules()->Sink();
        // The notification itself pulls nothing. It arms a hand-off write for the direction named
        // by its bit, and the pull happens when DeliverHandOffs completes that write.
        sink->stateChangedEx(0, c.direction == direction2Client ? vstateDataForClient : vstateDataForServer, nullptr);
        firewall_->DeliverHandOffs();
        EXPECT_EQ(c.state, StateName());
        // Neither 0 nor 1, so a value that Closed failed to set matches no case.
        DWORD abortive = 7;
        EXPECT_EQ(c.clientClosed, client_->Closed(&abortive));
        if (c.clientClosed) {
            EXPECT_EQ(c.clientAbortive, abortive);
        }
        // No answer here carries bytes, so none may lead to a send, whether the connection goes on
        // or ends.
        SocketCall send;
        EXPECT_FALSE(client_->TakePending(102, &send));
    }
}

// A notification without data bits closes both sockets abortively inside the call itself; no
// hand-off has to be delivered first. The sink is held in a pointer of the test's own, so it can
// still be called after Detach.
TEST_F(DataFilterTest, NotificationsWithoutDataBitsCloseAndAfterDetachDoNothing)
{
    Start();
    CComPtr<IRulvaneEventsEx> sink = Rules()->Sink();
    sink->stateChangedEx(0, vstateReleased, nullptr);
    DWORD abortive = 0;
    EXPECT_TRUE(client_->Closed(&abortive));
    EXPECT_EQ(1u, abortive);
    EXPECT_TRUE(server_->Closed(&abortive));
    EXPECT_EQ(1u, abortive);
    filter_->Detach();
    EXPECT_EQ("HttpStateDetached", StateName());
    sink->stateChangedEx(0, vstateDataForClient, nullptr);
    EXPECT_EQ(0u, firewall_->Armed());
}

TEST_F(DataFilterTest, TheHandOffFileOutlivesDetachUntilItsWritesComplete)
{
    Start();
    CComPtr<IRulvaneEventsEx> sink = Rules()->Sink();
    // One notification with both bits arms two writes, one for each direction.
    sink->stateChangedEx(0, vstateDataForClient | vstateDataForServer, nullptr);
    EXPECT_EQ(2u, firewall_->Armed());  // each write its own overlapped record
    EXPECT_EQ(8u, data_->HandOffCount());
    filter_->Detach();
    EXPECT_EQ(8u, data_->HandOffCount());  // still open: two writes in flight
    EXPECT_EQ(2, firewall_->DeliverHandOffs());
    EXPECT_EQ(0u, data_->HandOffCount());  // closed after the last one
    EXPECT_EQ(1, rules_->factory->log.shutdowns);
    // A copy, so that the records stay valid over the checks below. The detached state must still
    // be the last one although two hand-offs completed after it: late completions may not move the
    // filter to another state.
    const StateHistory history = data_->History();
    ASSERT_GE(history.records().size(), 5u);
    EXPECT_EQ(u"HttpStateConstructed", history.records().front().stateName);
    EXPECT_EQ(u"HttpStateDetached", history.records().back().stateName);
}

TEST_F(DataFilterTest, CompletionsOutsideThePumpingStates)
{
    // Where start is false no pull takes place, and pullAnswer has no effect.
    struct Case {
        const char* name;
        bool start;
        HRESULT pullAnswer;  // drives the state before the completion
        UINT_PTR userData;
        bool fakeWrite;
        const char* state;
    } const cases[] = {
        {"a read before SetSockets is refused", false, S_OK, 10, false, "HttpStateSocketsClosed"},
        {"a hand-off before SetSockets is refused", false, S_OK, 101, true, "HttpStateSocketsClosed"},
        {"a socket completion once the server's side ended", true, kGracefulEnd, 11, false,
         "HttpStateSocketsClosed"},
        {"a hand-off once the server's side ended", true, kGracefulEnd, 101, true, "HttpStateSocketsClosed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Clear();
        Make();
        if (c.start) {
            Start();
            Rules()->QueueAnswer(direction2Client, c.pullAnswer);
            Rules()->Sink()->stateChangedEx(0, vstateDataForClient, nullptr);
            firewall_->DeliverHandOffs();
            ASSERT_EQ("HttpStateServerSocketClosed", StateName());
        }
        // Two overloads: five arguments for a write on the hand-off file, six for a socket. The
        // write reports success, so only the state can be the reason why the filter closes.
        if (c.fakeWrite)
            data_->CompleteAsyncIO(TRUE, 4, 0, nullptr, c.userData);
        else
            data_->CompleteAsyncIO(FALSE, 10053, nullptr, c.userData, nullptr, 0);
        EXPECT_EQ(c.state, StateName());
    }
}

TEST_F(DataFilterTest, WithoutRulesTheRelayPassesBytesAndHalfClosesEachSide)
{
    // Has to come before Start, since the rules object is requested in SetSockets.
    rules_->factory->refuse = true;
    Start();
    EXPECT_EQ("HttpStateHandicappedPumping", StateName());
    client_->Take();
    server_->Take();
    // No hand-off is delivered anywhere in this test: without rules the filter sends the bytes on
    // from within the read completion.
    ASSERT_EQ(S_OK, data_->CompleteAsyncIO(TRUE, 0, fakes::FakeBuffer::Make("GET /").Detach(), 10, nullptr, 0));
    SocketCall send, read;
    ASSERT_TRUE(server_->TakePending(103, &send));
    EXPECT_EQ("GET /", send.bytes);
    EXPECT_FALSE(client_->TakePending(10, &read));  // after the send
    send.completion->CompleteAsyncIO(TRUE, 0, fakes::FakeBuffer::Make(send.bytes).Detach(), 103, nullptr, 0);
    EXPECT_TRUE(client_->TakePending(10, &read));
    // The client's end goes on to the server as a half close; the response
    // still comes back; the server's end closes both.
    ASSERT_EQ(S_OK, data_->CompleteAsyncIO(TRUE, 0, fakes::FakeBuffer::Make("").Detach(), 10, nullptr, 0));
    EXPECT_FALSE(server_->Closed());
    ASSERT_EQ(S_OK, data_->CompleteAsyncIO(TRUE, 0, fakes::FakeBuffer::Make("200 OK").Detach(), 11, nullptr, 0));
    ASSERT_TRUE(client_->TakePending(102, &send));
    EXPECT_EQ("200 OK", send.bytes);
    // Completed before the server's end is given, so that no send is in flight when both sockets
    // close.
    send.completion->CompleteAsyncIO(TRUE, 0, fakes::FakeBuffer::Make(send.bytes).Detach(), 102, nullptr, 0);
    ASSERT_EQ(S_OK, data_->CompleteAsyncIO(TRUE, 0, fakes::FakeBuffer::Make("").Detach(), 11, nullptr, 0));
    DWORD abortive = 1;
    EXPECT_TRUE(client_->Closed(&abortive));
    EXPECT_EQ(0u, abortive);
    EXPECT_TRUE(server_->Closed(&abortive));
    EXPECT_EQ(0u, abortive);
}

}  // namespace
