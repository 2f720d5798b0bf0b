// The scanner data filter between a real control filter and a scripted
// rules object, against a scripted firewall: downloads held and released,
// passed through, refused as infected or failed; uploads; the first
// completion failing; the hand-off writes and Detach. The report reaches the
// client through the control channel, whose server already sent its 226.
#include <gtest/gtest.h>

#include "Common/Codes/ResultCodes.h"
#include "FtpChannel.h"

namespace {

using fakes::Complete;
using fakes::SocketCall;
using ftptest::Address;
using ftptest::DataConnection;

// The content depends on position as well as seed, so lost, repeated or swapped blocks show up in
// a comparison. 131 is odd, so i * 131 alone would repeat each 256 bytes; i / 251 breaks that.
// With seed 1, byte 0 is 7 and byte 256 is 8.
std::string Bytes(size_t count, unsigned seed)
{
    std::string bytes(count, '\0');
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((i * 131 + seed * 7 + i / 251) & 0xFF);
    return bytes;
}

// Counts what is still in the recorded calls, so it relies on TakePending removing a call when it
// is completed. The user value tells one kind of send from another on the same socket.
int PendingSends(fakes::FakeSocket* socket, UINT_PTR userData)
{
    int count = 0;
    for (const SocketCall& call : socket->calls) count += call.kind == SocketCall::Send && call.userData == userData;
    return count;
}

// Completes the oldest pending send with this user value; its bytes, or
// false when none is pending.
bool DeliverSend(fakes::FakeSocket* socket, UINT_PTR userData, std::string* bytes = nullptr)
{
    SocketCall call;
    if (!socket->TakePending(userData, &call) || !call.completion) return false;
    if (bytes) *bytes += call.bytes;
    // The bytes are saved before this call because the completion runs filter code that may start
    // the next send on the same socket at once.
    call.completion->CompleteAsyncIO(TRUE, 0, fakes::FakeBuffer::Make(call.bytes).Detach(), userData, nullptr, 0);
    return true;
}

// 0 open, 1 closed gracefully (shut down, then closed), 2 abortively.
int DataClosing(fakes::FakeSocket* socket)
{
    DWORD abortive = 0;
    if (!socket->Closed(&abortive)) return 0;
    return abortive ? 2 : 1;
}

// Drives a whole session by hand: the client's and server's control lines first, then the
// completions of the reads and sends the filter left pending on the two data sockets. Nothing
// moves until a test completes it, so the state between two steps can be checked.
class ScannerFilterTest : public ftptest::FtpChannelTest {
protected:
    // A passive download whose server already sent its end: the report goes
    // to the client as soon as it comes.
    DataConnection& Download(const sockaddr_in& server = Address("192.0.2.10", 1025))
    {
        // The order matters: the 227 reply tells the filter where the data connection will go, and
        // its last two numbers give port 4 * 256 + 1 = 1025, the default of the server argument.
        // The 226 comes before any data, so the control filter waits only for the scan result.
        Start();
        FromClient("PASV\r\n");
        FromServer("227 Entering Passive Mode (192,0,2,10,4,1)\r\n");
        FromClient("RETR file\r\n");
        FromServer("150 Opening\r\n226 Transfer complete\r\n");
        // Reading both channels here discards the replies relayed so far, so Reports() returns
        // only what comes after the transfer starts.
        toClient_->New();
        toServer_->New();
        EXPECT_EQ("FtpCtrlWait4ScanResult", StateName());
        return OpenData(server);
    }
    // The reports the client got so far.
    std::string Reports() { return toClient_->New(); }
    // The object exists only once a download has been opened with a factory that does not refuse.
    CComPtr<fakes::FakeRulvane> Rules() { return rules_->factory->Last(); }

    // Delivers hand-offs and completes sends toward the client until both
    // rest, checking that one send at most is ever in flight; the bytes sent.
    std::string Pump(DataConnection& data)
    {
        // Hand-offs go first, and a send is completed only when none is waiting. A completed send
        // can make the filter pull more data and send again, so the loop ends only when neither
        // step finds work. The bound on the rounds turns an endless exchange into a test that
        // ends.
        std::string sent;
        for (int rounds = 0; rounds < 100000; ++rounds) {
            EXPECT_GE(1, PendingSends(data.client, ScannerFilter::kSendToClient));
            if (firewall_->DeliverHandOffs() > 0) continue;
            if (!DeliverSend(data.client, ScannerFilter::kSendToClient, &sent)) break;
        }
        return sent;
    }
    // An empty block with success means the peer ended its side; with success FALSE it is a failed
    // read. A failed assertion here leaves only this helper, so the calling test goes on.
    void ServerBlock(DataConnection& data, const std::string& bytes, BOOL success = TRUE)
    {
        ASSERT_TRUE(Complete(data.server, ScannerFilter::kServerRead, bytes, success)) << "no server read pending";
    }
    void ClientBlock(DataConnection& data, const std::string& bytes, BOOL success = TRUE)
    {
        ASSERT_TRUE(Complete(data.client, ScannerFilter::kClientRead, bytes, success)) << "no client read pending";
    }
};

// Each byte of the server address is above 127, so a signed conversion would give negative numbers
// in the text passed to the rules. Port 20 must not appear there either. A second SetSockets is
// refused, whatever its arguments, once the sockets are set.
TEST_F(ScannerFilterTest, SetSocketsNamesBothEndsAndReadsBothSides)
{
    DataConnection& data = Download(Address("200.201.202.203", 20));
    ASSERT_TRUE(data.scanner);
    EXPECT_EQ(ScannerFilter::phaseReading, data.scanner->Phase());
    EXPECT_EQ(1, ftptest::PendingReads(data.server, ScannerFilter::kServerRead));
    EXPECT_EQ(1, ftptest::PendingReads(data.client, ScannerFilter::kClientRead));
    EXPECT_EQ(1, rules_->factory->log.inits.load());
    EXPECT_EQ(u"10.0.0.5", rules_->factory->log.client);
    EXPECT_EQ(u"200.201.202.203", rules_->factory->log.server) << "unsigned bytes, no port";
    EXPECT_EQ(1u, firewall_->hooked.size()) << "the hand-off file";
    EXPECT_EQ(E_UNEXPECTED, data.filter->SetSockets(data.client, data.server, data.connection, nullptr));
}

// The end comes as the first server read, so there is no block to scan: the report is the normal
// one and the control filter is ready for the next command.
TEST_F(ScannerFilterTest, AnEmptyDownloadNeverReachesTheRules)
{
    DataConnection& data = Download();
    ServerBlock(data, "");
    EXPECT_EQ(ScannerFilter::kDownloadDoneText, Reports());
    EXPECT_TRUE(rules_->factory->log.blocksIn.empty());
    EXPECT_EQ(1, DataClosing(data.server));
    EXPECT_EQ(1, DataClosing(data.client));
    EXPECT_EQ("FtpCtrlWait4Command", StateName());
}

class HeldDownloadTest : public ScannerFilterTest, public ::testing::WithParamInterface<size_t> {};

// With the threshold of 8192 bytes, a file of 30000 lets nothing go after the first 5000, 1808
// after 10000 and 21808 once it has all arrived. The last 8192 wait for the verdict. A file of
// 8192 bytes or fewer is held whole.
TEST_P(HeldDownloadTest, AllButTheThresholdFlowsThenTheRestAfterTheVerdict)
{
    DataConnection& data = Download();
    const std::string file = Bytes(GetParam(), static_cast<unsigned>(GetParam()));
    const size_t threshold = rules_->factory->script.threshold;
    std::string received;
    for (size_t at = 0; at < file.size(); at += 5000) {
        ServerBlock(data, file.substr(at, 5000));
        received += Pump(data);
        const size_t arrived = std::min(file.size(), at + 5000);
        // While the transfer arrives, all but the threshold may go.
        EXPECT_EQ(arrived > threshold ? arrived - threshold : 0, received.size()) << at;
    }
    // The end of the server's data releases nothing by itself: the held bytes and the report both
    // wait for ReleaseHeld.
    ServerBlock(data, "");
    received += Pump(data);
    EXPECT_EQ(file.size() > threshold ? file.size() - threshold : 0, received.size()) << "held for the scan";
    EXPECT_EQ("", Reports());
    Rules()->ReleaseHeld();
    received += Pump(data);
    // Compared inside EXPECT_TRUE so that a failure prints two sizes and not the binary content.
    EXPECT_TRUE(received == file) << received.size() << " of " << file.size();
    EXPECT_EQ(ScannerFilter::kDownloadDoneText, Reports());
    EXPECT_EQ(1, DataClosing(data.client));
    EXPECT_EQ(1, DataClosing(data.server));
    // The rules must be told which block is the last.
    ASSERT_FALSE(rules_->factory->log.lastBlocks.empty());
    EXPECT_TRUE(rules_->factory->log.lastBlocks.back());
}

// The sizes lie on both sides of the threshold: 8191 and 8192 are held whole, 8193 lets one byte
// go early.
INSTANTIATE_TEST_SUITE_P(Sizes, HeldDownloadTest, ::testing::Values(1, 8191, 8192, 8193, 30000, 100000));

TEST_F(ScannerFilterTest, ASkippedTypePassesThroughOneBlockAtATime)
{
    // Set before Download, during which the rules object is made and initialised; the same holds
    // for the other script settings in these tests.
    rules_->factory->script.skipType = true;
    DataConnection& data = Download();
    const std::string file = Bytes(20000, 3);
    std::string received;
    for (size_t at = 0; at < file.size(); at += 7000) {
        // The 20000 bytes arrive as 7000, 7000 and 6000. Holding back the next read until the send
        // completes keeps a slow client from piling up data in the filter.
        ServerBlock(data, file.substr(at, 7000));
        // The next server read waits for this block's send.
        EXPECT_EQ(0, ftptest::PendingReads(data.server, ScannerFilter::kServerRead));
        EXPECT_EQ(1, PendingSends(data.client, ScannerFilter::kSendToClient));
        ASSERT_TRUE(DeliverSend(data.client, ScannerFilter::kSendToClient, &received));
        EXPECT_EQ(1, ftptest::PendingReads(data.server, ScannerFilter::kServerRead));
    }
    EXPECT_TRUE(received == file);
    EXPECT_EQ("", Reports());
    ServerBlock(data, "");
    EXPECT_EQ(ScannerFilter::kDownloadDoneText, Reports());
    EXPECT_EQ(1u, rules_->factory->log.blocksIn.size()) << "only the first block was offered";
    EXPECT_EQ(1, DataClosing(data.client));
}

// One way for the rules to be missing: the factory gives no object, or gives one whose init
// returns initResult. The last field says whether the log must mention it.
struct Unavailable {
    bool refuse;
    HRESULT initResult;
    bool recorded;
};

class UnavailableRulesTest : public ScannerFilterTest, public ::testing::WithParamInterface<Unavailable> {};

TEST_P(UnavailableRulesTest, EveryDownloadPassesUnscanned)
{
    rules_->factory->refuse = GetParam().refuse;
    rules_->factory->script.initResult = GetParam().initResult;
    DataConnection& data = Download();
    ServerBlock(data, "abc");
    std::string received;
    // No hand-off is delivered first: without rules the block is sent to the client straight from
    // the server read's completion.
    ASSERT_TRUE(DeliverSend(data.client, ScannerFilter::kSendToClient, &received));
    ServerBlock(data, "");
    EXPECT_EQ("abc", received);
    EXPECT_EQ(ScannerFilter::kDownloadDoneText, Reports());
    // The searched text has to match the log letter for letter, its spelling included.
    EXPECT_EQ(GetParam().recorded, Log().find("Using a handycapped br") != std::string::npos) << Log();
}

// No rules object at all passes silently; one whose init fails is recorded.
INSTANTIATE_TEST_SUITE_P(Rules, UnavailableRulesTest,
                         ::testing::Values(Unavailable{true, S_OK, false}, Unavailable{false, E_FAIL, true}));

// The member pointer lets one test body deliver either verdict; the text is the report the client
// must then get.
struct Verdict {
    std::string name;
    void (fakes::FakeRulvane::*report)();
    const char* text;
};

// Found by the test framework through the argument's namespace; without it a failing parameter
// would be printed as raw bytes.
void PrintTo(const Verdict& v, std::ostream* os) { *os << v.name; }

class RefusedDownloadTest : public ScannerFilterTest, public ::testing::WithParamInterface<Verdict> {};

// The content is far shorter than the threshold, so all of it is held when the verdict comes. The
// second Pump shows that a bad verdict drops the held bytes and does not flush them.
TEST_P(RefusedDownloadTest, NothingHeldReachesTheClient)
{
    DataConnection& data = Download();
    ServerBlock(data, "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR");
    ServerBlock(data, "");
    EXPECT_EQ("", Pump(data));
    (Rules().p->*GetParam().report)();
    EXPECT_EQ("", Pump(data));
    EXPECT_EQ(GetParam().text, Reports());
    EXPECT_EQ(1, DataClosing(data.client));
    EXPECT_EQ(1, DataClosing(data.server));
    // The transfer is over but the filter is not detached; phaseClosed comes only with Detach.
    EXPECT_EQ(ScannerFilter::phaseFinishing, data.scanner->Phase());
}

INSTANTIATE_TEST_SUITE_P(
    Verdicts, RefusedDownloadTest,
    ::testing::Values(Verdict{"Infected", &fakes::FakeRulvane::ReportInfected, ScannerFilter::kInfectedText},
                      Verdict{"ScanError", &fakes::FakeRulvane::ReportScanError, ScannerFilter::kInternalErrorText}),
    [](const ::testing::TestParamInfo<Verdict>& info) { return info.param.name; });

// Both blocks carry data and the server never ends its side, so it is the rules' failure alone
// that brings the report and the closing.
TEST_F(ScannerFilterTest, ARulesFailureEndsTheTransferWithTheInternalError)
{
    rules_->factory->script.failBlockAt = 1;
    DataConnection& data = Download();
    ServerBlock(data, "first");
    ServerBlock(data, "second");
    EXPECT_EQ(ScannerFilter::kInternalErrorText, Reports());
    EXPECT_EQ(1, DataClosing(data.client));
}

// The first verdict wins. A second verdict and a failed read follow it, and neither may change the
// report or reach the control filter again.
TEST_F(ScannerFilterTest, TheTransferEndsOnceWhateverComesAfter)
{
    DataConnection& data = Download();
    ServerBlock(data, "abc");
    Rules()->ReportInfected();
    Rules()->ReportScanError();
    ServerBlock(data, "", FALSE);
    EXPECT_EQ(ScannerFilter::kInfectedText, Reports());
    EXPECT_EQ(std::string::npos, Log().find("_OnEndOfScanning() failed")) << "a second report would have been refused";
}

// The bytes are as empty as at a normal end; only the success flag makes the difference between
// this error and a finished empty download.
TEST_F(ScannerFilterTest, AFirstCompletionThatFailsIsReportedAsAnInternalError)
{
    DataConnection& data = Download();
    ServerBlock(data, "", FALSE);
    EXPECT_EQ(ScannerFilter::kInternalErrorText, Reports());
    EXPECT_EQ(1, DataClosing(data.server));
    EXPECT_EQ(1, DataClosing(data.client));
}

TEST_F(ScannerFilterTest, ClientDataOnADownloadEndIt)
{
    DataConnection& data = Download();
    ServerBlock(data, "abc");
    ClientBlock(data, "unexpected");
    EXPECT_EQ(ScannerFilter::kInternalErrorText, Reports());
}

// An empty client read only means that the client will send nothing, which is normal for a
// download. Real bytes from the client, as in the test above, end the transfer.
TEST_F(ScannerFilterTest, TheClientClosingItsSideOfADownloadIsNoNews)
{
    DataConnection& data = Download();
    ServerBlock(data, "abc");
    ClientBlock(data, "");
    EXPECT_EQ("", Reports());
    EXPECT_EQ(ScannerFilter::phaseDownload, data.scanner->Phase());
}

// Of 9000 bytes, 9000 - 8192 = 808 may go. The completed send then pulls again and finds nothing,
// which must not be mistaken for the end of the file while the server is still sending.
TEST_F(ScannerFilterTest, NoDataAfterASendKeepsTheTransferOpen)
{
    DataConnection& data = Download();
    ServerBlock(data, Bytes(9000, 1));
    ASSERT_EQ(1, firewall_->DeliverHandOffs());
    std::string received;
    ASSERT_TRUE(DeliverSend(data.client, ScannerFilter::kSendToClient, &received));  // pulls again: nothing now
    EXPECT_EQ(0, PendingSends(data.client, ScannerFilter::kSendToClient));
    EXPECT_EQ(808u, received.size());
    EXPECT_EQ(0, DataClosing(data.client));
    EXPECT_EQ(ScannerFilter::phaseDownload, data.scanner->Phase());
}

TEST_F(ScannerFilterTest, AnUploadIsRelayedEachBlockAfterTheLastWasSent)
{
    // Unlike in Download(), the server's 226 is left for later: in an upload it comes after the
    // data connection has ended.
    Start();
    FromClient("PASV\r\n");
    FromServer("227 (192,0,2,10,4,1)\r\n");
    FromClient("STOR up\r\n");
    FromServer("150 Ok\r\n");
    DataConnection& data = OpenData(Address("192.0.2.10", 1025));
    std::string relayed;
    for (const char* block : {"first block", "second block"}) {
        ClientBlock(data, block);
        EXPECT_EQ(0, ftptest::PendingReads(data.client, ScannerFilter::kClientRead));
        EXPECT_EQ(1, PendingSends(data.server, ScannerFilter::kSendToServer));
        ASSERT_TRUE(DeliverSend(data.server, ScannerFilter::kSendToServer, &relayed));
        EXPECT_EQ(1, ftptest::PendingReads(data.client, ScannerFilter::kClientRead));
    }
    EXPECT_EQ("first blocksecond block", relayed);
    EXPECT_EQ(0, DataClosing(data.server));
    // The client's end is passed on by closing the server side, which tells the server that the
    // file is complete.
    ClientBlock(data, "");
    EXPECT_EQ(1, DataClosing(data.server));
    EXPECT_EQ(0, PendingSends(data.server, ScannerFilter::kSendToServer)) << "closed after its last send";
    // Drops the replies relayed so far, so the next New() shows only how the server's 226 was
    // replaced.
    toClient_->New();
    FromServer("226 Stored\r\n");
    EXPECT_EQ(ScannerFilter::kUploadDoneText, toClient_->New());
    EXPECT_TRUE(rules_->factory->log.blocksIn.empty()) << "uploads are not scanned";
}

TEST_F(ScannerFilterTest, HandOffsWriteTheSameEightBytesAndOutliveDetach)
{
    // With nothing held back, each block is released at once and causes one hand-off of eight
    // bytes, so three blocks make the count 24.
    rules_->factory->script.threshold = 0;
    DataConnection& data = Download();
    for (int i = 0; i < 3; ++i) {
        ServerBlock(data, "block");
        Pump(data);
    }
    EXPECT_EQ(24u, data.scanner->HandOffCount());
    // A hand-off in flight when the filter is detached.
    ServerBlock(data, "more");
    // The block was not pumped, so its hand-off write is still outstanding. Detach must leave the
    // file and the completion object alive until that write completes, and only then may the file
    // go.
    ASSERT_EQ(1u, firewall_->Armed());
    data.filter->Detach();
    EXPECT_EQ(ScannerFilter::phaseClosed, data.scanner->Phase());
    EXPECT_EQ(1, rules_->factory->log.shutdowns.load());
    EXPECT_EQ(1, firewall_->DeliverHandOffs());
    EXPECT_NE(std::string::npos, Log().find("CompleteAsyncIO() - after Detach()"));
    EXPECT_EQ(0u, data.scanner->HandOffCount()) << "the file went with the last completion";
    // A notification after Detach does nothing.
    EXPECT_EQ(S_OK, data.scanner->stateChanged(0, vstateInfected, nullptr));
    EXPECT_EQ("", Reports());
}

// Download() has already used the factory for its own filter, so the next request fails and leaves
// the pointer null. Aggregation is checked before that: the same used factory answers an outer
// object with CLASS_E_NOAGGREGATION.
TEST_F(ScannerFilterTest, AFactoryMakesOneFilter)
{
    DataConnection& data = Download();
    ASSERT_TRUE(data.filter);
    const auto announced = session_->Announcements();
    CComPtr<IFWXDataFilter> second;
    EXPECT_EQ(FLT_E_INTERNAL, announced.back().factory->CreateInstance(nullptr, UUIDOF(IFWXDataFilter),
                                                                       reinterpret_cast<void**>(&second)));
    EXPECT_FALSE(second);
    CComPtr<IUnknown> outer(data.filter);
    EXPECT_EQ(CLASS_E_NOAGGREGATION, announced.back().factory->CreateInstance(outer, UUIDOF(IFWXDataFilter),
                                                                              reinterpret_cast<void**>(&second)));
    EXPECT_EQ(S_OK, announced.back().factory->LockServer(TRUE));
}

}  // namespace
