// The FTP control filter and its states against a scripted firewall: whole
// conversations as tables of steps (what each side sends, what reaches the
// other side, the state after), then the limits, the announcements of data
// connections, failing reads, the peer's end and Detach.
#include <gtest/gtest.h>

#include <vector>

#include "Common/Codes/ResultCodes.h"
#include "FtpChannel.h"

namespace {

using ftptest::Address;

// The expected answers are taken from the filters' own constants, so a change of wording there
// needs no change in the table. The 426, 451 and 200 answers around ABOR are written out in full
// instead.
constexpr const char* kUnknown = ControlFilter::kUnknownCommandText;
constexpr const char* kDone = ScannerFilter::kDownloadDoneText;
constexpr const char* kUpload = ScannerFilter::kUploadDoneText;
constexpr const char* kInfected = ScannerFilter::kInfectedText;
constexpr const char* kError = ScannerFilter::kInternalErrorText;

// One event and what must follow from it. toServer and toClient are compared on each step even
// when empty, so an empty text means that nothing may be sent to that side; only an empty state
// means "not checked".
struct Step {
    // 'C' the client sends, 'S' the server sends, 'E' the current data
    // connection reports its end with `end`, 'L' an older one does.
    char from;
    // What one read delivers. It may end in the middle of a line or hold several lines, which is
    // how the split and pipelined cases are made.
    std::string bytes;
    std::string toServer;
    std::string toClient;
    std::string state;  // after the step; empty: not checked
    // Set only for 'E' and 'L' steps, where it is the text handed to the filter as the scan's
    // report.
    const char* end = nullptr;
};

// The values are compared as numbers with Closing(): 0 while the connection stands, 1 for a
// graceful end, 2 for an abortive one. Other tests here write 0, 1 and 2 directly, so the order
// must not change.
enum Ending { stillOpen, graceful, abortive };

// The constructor lets a row leave out the ending and the record; such a row must finish with the
// connection still open.
struct Conversation {
    Conversation(std::string name, std::vector<Step> steps, Ending ending = stillOpen, std::string record = {})
        : name(std::move(name)), steps(std::move(steps)), ending(ending), record(std::move(record))
    {
    }
    std::string name;
    std::vector<Step> steps;
    Ending ending;
    // Empty means the log is not searched for a text, though a graceful ending still requires an
    // empty log. Control characters are matched as the log writes them, so a line end appears here
    // as the four visible characters \r\n.
    std::string record;  // a text the log must hold
};

// googletest finds this by argument-dependent lookup and prints a failing parameter by its name
// rather than as raw bytes.
void PrintTo(const Conversation& c, std::ostream* os) { *os << c.name; }

// A client step takes both directions, because the filter either forwards the command to the
// server or answers the client itself.
Step C(const std::string& bytes, const std::string& toServer, const std::string& toClient, const std::string& state)
{
    return Step{'C', bytes, toServer, toClient, state};
}
// Expects nothing to reach the server. A reply that also releases a waiting command needs a Step
// written out in full, as the pipelined case does with "PASS b".
Step S(const std::string& bytes, const std::string& toClient, const std::string& state)
{
    return Step{'S', bytes, "", toClient, state};
}
// The report carries the current sequence number, so the filter takes it as belonging to the data
// connection in progress.
Step E(const char* end, const std::string& toClient, const std::string& state)
{
    return Step{'E', "", "", toClient, state, end};
}
// Expects silence on both sides, since a report from an older data connection must be dropped. The
// state is not checked here; a following NOOP that still gets through shows that the filter was
// not disturbed.
Step Late(const char* end) { return Step{'L', "", "", "", "", end}; }

// Up to the server's 150 of a passive download.
std::vector<Step> PassiveRetr(const std::vector<Step>& then)
{
    std::vector<Step> steps = {
        C("PASV\r\n", "PASV\r\n", "", "FtpCtrlWait4PasvReply"),
        S("227 Entering Passive Mode (192,0,2,10,4,1).\r\n", "227 Entering Passive Mode (192,0,2,10,4,1).\r\n",
          "FtpCtrlWait4Command"),
        C("RETR f\r\n", "RETR f\r\n", "", "FtpCtrlDataTransferCmdIssued"),
    };
    steps.insert(steps.end(), then.begin(), then.end());
    return steps;
}
// Puts the 150 in front of `then` and hands both to PassiveRetr, which gives PASV, 227, RETR, 150
// and then the case's own steps, starting at step 4.
std::vector<Step> PassiveRetr150(const std::vector<Step>& then)
{
    std::vector<Step> steps = {S("150 Opening\r\n", "150 Opening\r\n", "FtpCtrlDataIsBeingTransferred")};
    steps.insert(steps.end(), then.begin(), then.end());
    return PassiveRetr(steps);
}

// The rule behind the transfer cases is that the server's 226 is held back until the scan reports,
// and the report's text goes to the client in its place. If the report comes first, it is held
// until the 226; a negative end such as 426 is forwarded and the report dropped. PORT is accepted
// from port 1024 up: 3,255 is 3 * 256 + 255 = 1023 and is refused, 4,0 is 1024 and passes. Each
// name becomes part of a test's name, so it must be unique and made of letters and digits only.
const std::vector<Conversation> kConversations = {
    {"LoginAndCommandsPassUnchanged",
     {C("USER anonymous\r\n", "USER anonymous\r\n", "", "FtpCtrlWait4Response"),
      S("331 Password\r\n", "331 Password\r\n", "FtpCtrlWait4Command"),
      C("PASS x\r\n", "PASS x\r\n", "", "FtpCtrlWait4Response"),
      S("230-Welcome\r\n two\r\n230 ok\r\n", "230-Welcome\r\n two\r\n230 ok\r\n", "FtpCtrlWait4Command"),
      C("cwd /pub\r\n", "cwd /pub\r\n", "", "FtpCtrlWait4Response"), S("250 ok\r\n", "250 ok\r\n", "FtpCtrlWait4Command"),
      C("QUIT\r\n", "QUIT\r\n", "", "FtpCtrlWait4Response"), S("221 bye\r\n", "221 bye\r\n", "FtpCtrlWait4Command")}},
    {"FeatEpsvAndEprtAreRefusedByTheFilter",
     {C("FEAT\r\n", "", kUnknown, "FtpCtrlWait4Command"), C("EPSV\r\n", "", kUnknown, "FtpCtrlWait4Command"),
      C("EPRT |1|10.0.0.5|5000|\r\n", "", kUnknown, "FtpCtrlWait4Command"),
      C("NOOP\r\n", "NOOP\r\n", "", "FtpCtrlWait4Response")}},
    {"PassiveDownloadWith150And226InOneRead",
     PassiveRetr({S("150 Opening\r\n226 Done\r\n", "150 Opening\r\n", "FtpCtrlWait4ScanResult"),
                  E(kDone, kDone, "FtpCtrlWait4Command")})},
    {"TheScanEndsBeforeTheServersEnd",
     PassiveRetr150({E(kInfected, "", "FtpCtrlScanCompletePrior2EndOfTransferResponse"),
                     S("226 Done\r\n", kInfected, "FtpCtrlWait4Command"),
                     C("NOOP\r\n", "NOOP\r\n", "", "FtpCtrlWait4Response")})},
    {"TheScanEndsBeforeThe150",
     PassiveRetr({E(kError, "", "FtpCtrlScanCompletePrior2DataTransferCmdReply"),
                  S("150 x\r\n", "150 x\r\n", "FtpCtrlScanCompletePrior2EndOfTransferResponse"),
                  S("226 y\r\n", kError, "FtpCtrlWait4Command")})},
    {"ANegativeEndIsForwardedInsteadOfTheReport",
     PassiveRetr150({E(kDone, "", "FtpCtrlScanCompletePrior2EndOfTransferResponse"),
                     S("426 Broken\r\n", "426 Broken\r\n", "FtpCtrlWait4Command")})},
    {"ARefusedTransferDropsItsLateReport",
     PassiveRetr({S("550 No such file\r\n", "550 No such file\r\n", "FtpCtrlWait4Command"), Late(kDone),
                  C("NOOP\r\n", "NOOP\r\n", "", "FtpCtrlWait4Response")})},
    {"AborDuringTheTransferGetsBothServerReplies",
     PassiveRetr150({C("ABOR\r\n", "ABOR\r\n", "", "FtpCtrlAborCommandSent2Server"),
                     S("426 aborted\r\n", "426 aborted\r\n", "FtpCtrlWait4Response"),
                     S("226 ABOR ok\r\n", "226 ABOR ok\r\n", "FtpCtrlWait4Command"), Late(kDone)})},
    {"AborWhoseFirstReplyIs226GetsThe426Text",
     PassiveRetr150({C("\xFF\xF4\xFF\xF2" "ABOR\r\n", "\xFF\xF4\xFF\xF2" "ABOR\r\n", "",
                       "FtpCtrlAborCommandSent2Server"),
                     S("226 Done\r\n", "426 VRX Ftp filter transfer aborted. Data connection closed\r\n",
                       "FtpCtrlWait4Response"),
                     S("225 ok\r\n", "225 ok\r\n", "FtpCtrlWait4Command")})},
    {"AborWhileTheEndIsHeldIsAnsweredByTheFilter",
     PassiveRetr150({S("226 Done\r\n", "", "FtpCtrlWait4ScanResult"),
                     C("ABOR\r\n", "", "451 VRX Ftp filter scanning cancelled\r\n200 VRX Ftp filter ABOR OK\r\n",
                       "FtpCtrlWait4Command"),
                     Late(kDone), C("NOOP\r\n", "NOOP\r\n", "", "FtpCtrlWait4Response")})},
    {"UnknownCommandsDuringTheTransferAreAnswered",
     PassiveRetr150({C("FEAT\r\n", "", kUnknown, "FtpCtrlDataIsBeingTransferred")})},
    {"AnotherCommandDuringTheTransferEndsTheConnection",
     PassiveRetr150({C("NOOP\r\n", "", "", "")}), abortive, "Unappropriate command recieved, exiting"},
    {"AnotherCommandWhileTheEndIsHeldEndsTheConnection",
     PassiveRetr150({S("226 Done\r\n", "", "FtpCtrlWait4ScanResult"), C("LIST\r\n", "", "", "")}), abortive,
     "Unappropriate command recieved, exiting"},
    {"AReplyNothingAskedForReachesTheClientThenTheEnd", {S("421 Timeout\r\n", "421 Timeout\r\n", "")}, graceful},
    {"AReplyBehindTheHeldEndWaitsForTheReport",
     PassiveRetr150({S("226 Done\r\n421 Bye\r\n", "", "FtpCtrlWait4ScanResult"),
                     E(kDone, std::string(kDone) + "421 Bye\r\n", "")}),
     graceful},
    {"ANegativeReplyToPasvIsForwarded",
     {C("PASV\r\n", "PASV\r\n", "", "FtpCtrlWait4PasvReply"), S("500 no\r\n", "500 no\r\n", "FtpCtrlWait4Command")}},
    {"A227WithoutParenthesesEndsTheConnection",
     {C("PASV\r\n", "PASV\r\n", "", ""), S("227 Entering Passive Mode 192,0,2,10,4,1\r\n", "", "")}, abortive},
    {"A227WithFiveNumbersEndsTheConnection",
     {C("PASV\r\n", "PASV\r\n", "", ""), S("227 (192,0,2,10,4)\r\n", "", "")}, abortive},
    {"A227NamingAnotherHostEndsTheConnection",
     {C("PASV\r\n", "PASV\r\n", "", ""), S("227 (10,9,9,9,4,1)\r\n", "", "")}, abortive,
     "227 names another host: 227 (10,9,9,9,4,1)\\r\\n"},
    {"AnotherPositiveReplyToPasvEndsTheConnection",
     {C("PASV\r\n", "PASV\r\n", "", ""), S("200 ok\r\n", "", "")}, abortive},
    {"ActiveDownload",
     {C("PORT 10,0,0,5,4,1\r\n", "PORT 10,0,0,5,4,1\r\n", "", "FtpCtrlActiveScannerPrepared"),
      S("200 ok\r\n", "200 ok\r\n", "FtpCtrlWait4Command"),
      C("RETR f\r\n", "RETR f\r\n", "", "FtpCtrlDataTransferCmdIssued"),
      S("150 x\r\n", "150 x\r\n", "FtpCtrlDataIsBeingTransferred"), S("226 y\r\n", "", "FtpCtrlWait4ScanResult"),
      E(kDone, kDone, "FtpCtrlWait4Command")}},
    {"APortTowardAnotherHostOrAServicePortIsRefused",
     {C("PORT 10,0,0,9,4,1\r\n", "", kUnknown, "FtpCtrlWait4Command"),
      C("PORT 10,0,0,5,0,21\r\n", "", kUnknown, "FtpCtrlWait4Command"),
      C("PORT 10,0,0,5,3,255\r\n", "", kUnknown, "FtpCtrlWait4Command"),
      C("PORT 10,0,0,5,4,0\r\n", "PORT 10,0,0,5,4,0\r\n", "", "FtpCtrlActiveScannerPrepared")},
     stillOpen,
     "PORT refused: PORT 10,0,0,9,4,1\\r\\n"},
    {"StouIsATransfer",
     {C("STOU\r\n", "STOU\r\n", "", "FtpCtrlDataTransferCmdIssued"),
      S("150 FILE: x\r\n", "150 FILE: x\r\n", "FtpCtrlDataIsBeingTransferred"),
      E(kUpload, "", "FtpCtrlScanCompletePrior2EndOfTransferResponse"), S("226 ok\r\n", kUpload, "FtpCtrlWait4Command")}},
    {"AppeIsATransfer",
     {C("APPE f\r\n", "APPE f\r\n", "", "FtpCtrlDataTransferCmdIssued"),
      S("150 ok\r\n", "150 ok\r\n", "FtpCtrlDataIsBeingTransferred"), S("226 ok\r\n", "", "FtpCtrlWait4ScanResult"),
      E(kUpload, kUpload, "FtpCtrlWait4Command")}},
    {"PipelinedCommandsWaitForTheirTurnAndRepliesKeepTheirOrder",
     {C("USER a\r\nFEAT\r\nPASS b\r\n", "USER a\r\n", "", "FtpCtrlWait4Response"),
      Step{'S', "331 pw\r\n", "PASS b\r\n", std::string("331 pw\r\n") + kUnknown, "FtpCtrlWait4Response"},
      S("230 ok\r\n", "230 ok\r\n", "FtpCtrlWait4Command")}},
    {"ARepliesSplitOverReads",
     {C("NOOP\r\n", "NOOP\r\n", "", "FtpCtrlWait4Response"), S("20", "", "FtpCtrlWait4Response"),
      S("0 ok\r", "", "FtpCtrlWait4Response"), S("\n", "200 ok\r\n", "FtpCtrlWait4Command")}},
    {"ACommandSplitOverReads",
     {C("NO", "", "", "FtpCtrlWait4Command"), C("OP\r", "", "", "FtpCtrlWait4Command"),
      C("\n", "NOOP\r\n", "", "FtpCtrlWait4Response")}},
    {"AnUnparsableReplyIsAnsweredThenEndsTheConnection",
     {C("NOOP\r\n", "NOOP\r\n", "", ""), S("garbage\r\n", ControlFilter::kUnparsableReplyText, "")}, abortive,
     "Response cannot be parsed: garbage\\r\\n"},
};

// The tests without a parameter get a fixture class of their own, because googletest does not let
// one suite mix fixture classes.
class ControlFilterTest : public ftptest::FtpChannelTest {};

class ConversationTest : public ftptest::FtpChannelTest, public ::testing::WithParamInterface<Conversation> {};

// Start() without an argument brings the filter past the greeting, so the first command of a row
// is forwarded at once. Each step feeds one event and then reads what is new on both sides, so
// output that comes a step too early or too late fails at that step.
TEST_P(ConversationTest, EachSideGetsWhatTheStatesDecide)
{
    Start();
    const Conversation& conversation = GetParam();
    for (size_t i = 0; i < conversation.steps.size(); ++i) {
        const Step& step = conversation.steps[i];
        SCOPED_TRACE("step " + std::to_string(i) + ": " + step.from + " " + ::testing::PrintToString(step.bytes));
        // Read anew for each step, because the number moves on with the data connections. 'E'
        // reports under this number and 'L' under one less, which stands for an earlier
        // connection.
        const LONG sequence = control_->Sequence();
        switch (step.from) {
        case 'C': FromClient(step.bytes); break;
        case 'S': FromServer(step.bytes); break;
        case 'E': control_->_OnEndOfScanning(sequence, step.end); break;
        case 'L': control_->_OnEndOfScanning(sequence - 1, step.end); break;
        }
        EXPECT_EQ(step.toServer, toServer_->New());
        EXPECT_EQ(step.toClient, toClient_->New());
        // Rows that end the connection leave the state empty and are judged by Closing() after the
        // loop.
        if (!step.state.empty()) {
            EXPECT_EQ(step.state, StateName());
        }
        // One read pending on each socket, never two.
        EXPECT_GE(1, ftptest::PendingReads(server_, ControlFilter::kServerRead));
        EXPECT_GE(1, ftptest::PendingReads(client_, ControlFilter::kClientRead));
        // An ended connection may have no read left, so only the upper bound holds for it. While
        // it is open there must be exactly one read on each side; without it nothing more would be
        // heard from that side.
        if (Closing() == 0) {
            EXPECT_EQ(1, ftptest::PendingReads(server_, ControlFilter::kServerRead));
            EXPECT_EQ(1, ftptest::PendingReads(client_, ControlFilter::kClientRead));
        }
    }
    // Checked once after the last step, so a row that ends the connection does so with its final
    // step.
    EXPECT_EQ(static_cast<int>(conversation.ending), Closing());
    if (!conversation.record.empty()) {
        EXPECT_NE(std::string::npos, Log().find(conversation.record)) << Log();
    }
    // A graceful end is an ordinary one and must leave the log empty, so a row cannot ask for both
    // `graceful` and a record.
    if (conversation.ending == graceful) {
        EXPECT_EQ("", Log()) << "ended without a record";
    }
}

// The lambda names each test after its row, so a single conversation can be picked with a test
// filter.
INSTANTIATE_TEST_SUITE_P(Conversations, ConversationTest, ::testing::ValuesIn(kConversations),
                         [](const ::testing::TestParamInfo<Conversation>& info) { return info.param.name; });

// Covers the time between SetSockets and the server's first reply, which the other tests skip by
// calling Start() without an argument.
TEST_F(ControlFilterTest, TheGreetingIsAwaitedAfterSetSockets)
{
    Start(false);
    EXPECT_EQ("FtpCtrlWait4Response", StateName());
    // SetSockets leaves the number at 1, before any data connection; the first PASV makes it 2.
    EXPECT_EQ(1, control_->Sequence());
    EXPECT_EQ(1, ftptest::PendingReads(server_, ControlFilter::kServerRead));
    EXPECT_EQ(1, ftptest::PendingReads(client_, ControlFilter::kClientRead));
    // A command sent before the greeting waits for it.
    FromClient("USER a\r\n");
    // The command stays in the queue because the state awaiting a reply takes no commands.
    EXPECT_EQ("", toServer_->New());
    // "220-" opens a reply of several lines and "220 " closes it. The client gets both lines, and
    // only then does the waiting USER go to the server.
    FromServer("220-Hello\r\n220 there\r\n");
    EXPECT_EQ("220-Hello\r\n220 there\r\n", toClient_->New());
    EXPECT_EQ("USER a\r\n", toServer_->New());
    // The same state as at the start, but now it is the reply to USER that is awaited.
    EXPECT_EQ("FtpCtrlWait4Response", StateName());
}

// `client` chooses the side that sends, `bytes` is the length of a line without its end, and
// `kept` says whether the connection must survive it.
struct Limit {
    bool client;
    size_t bytes;
    bool kept;
};

class LimitTest : public ftptest::FtpChannelTest, public ::testing::WithParamInterface<Limit> {};

// The limit is inclusive and the same for both sides: 16192 bytes are kept and 16193 end the
// connection.
TEST_P(LimitTest, AnUnendedLineOfOneByteMoreThanTheLimitEndsTheConnection)
{
    Start();
    const Limit& limit = GetParam();
    // Two reads: the line grows across them.
    const std::string half(limit.bytes / 2, 'x');
    // Takes what the division leaves over, so odd sizes stay exact: 16193 gives 8096 and 8097.
    const std::string rest(limit.bytes - half.size(), 'x');
    if (limit.client) {
        FromClient(half);
        FromClient(rest);
    } else {
        // A command goes first so that the server's text arrives while a reply is awaited.
        FromClient("NOOP\r\n");
        // "200 " replaces the first four characters of the half, so the text starts like a reply
        // and the total length stays at limit.bytes.
        FromServer("200 " + half.substr(4));
        FromServer(rest);
    }
    EXPECT_EQ(limit.kept ? 0 : 2, Closing());
    const std::string text = limit.client ? "Recieved command is too long" : "Recieved response is too long";
    // Works in both directions: a kept connection must not have the record, and an ended one must.
    // The texts are matched letter for letter with what the filter logs.
    EXPECT_EQ(limit.kept, Log().find(text) == std::string::npos) << Log();
}

INSTANTIATE_TEST_SUITE_P(Limits, LimitTest,
                         ::testing::Values(Limit{true, 16192, true}, Limit{true, 16193, false},
                                           Limit{false, 16192, true}, Limit{false, 16193, false}));

// Here each line is whole and short, so only the sum of the waiting commands can go past the
// limit.
TEST_F(ControlFilterTest, CommandsWaitingInTheQueueCountTowardTheLimit)
{
    Start();
    FromClient("NOOP\r\n");
    // The server does not answer; the client keeps sending whole lines.
    const std::string line = "NOOP " + std::string(1000, 'n') + "\r\n";
    // A line has 5 + 1000 + 2 = 1007 bytes. Sixteen of them make 16112, still within 16192, and
    // the seventeenth makes 17119, so twenty rounds are enough. The loop stops once the connection
    // has ended.
    for (int i = 0; i < 20 && Closing() == 0; ++i) FromClient(line);
    EXPECT_EQ(2, Closing());
    EXPECT_NE(std::string::npos, Log().find("Recieved command is too long"));
}

// Follows the announcements through PASV, PORT and Detach. The session keeps cancelled
// announcements in its list, so the list shows the whole history, while ActionCount() counts what
// the filter still holds.
TEST_F(ControlFilterTest, PasvAndPortAnnounceOneDataConnectionAtATime)
{
    Start();
    FromClient("PASV\r\n");
    FromServer("227 Entering Passive Mode (192,0,2,10,19,137)\r\n");
    auto announced = session_->Announcements();
    ASSERT_EQ(1u, announced.size());
    // For PASV the client opens the data connection toward the server, so a TCP connect is
    // announced; for PORT the server opens it, and an accepted connection is announced.
    EXPECT_EQ(static_cast<DWORD>(fwx_Connect_Tcp), announced[0].eventType);
    EXPECT_EQ(AF_INET, announced[0].address.sin_family);
    EXPECT_EQ(htonl(0xC000020A), announced[0].address.sin_addr.s_addr);
    EXPECT_EQ(5001, ntohs(announced[0].address.sin_port));
    EXPECT_EQ(static_cast<DWORD>(fwx_dfpc_External), announced[0].priorityClass);
    // The new data connection moves the number from 1 to 2, so a report that still carries 1
    // counts as late.
    EXPECT_EQ(2, control_->Sequence());
    EXPECT_EQ(1u, control_->ActionCount());
    // PORT: the server's connection toward the client is announced, and
    // the earlier announcement is cancelled first.
    FromClient("PORT 10,0,0,5,4,1\r\n");
    // The list is fetched again, since the first copy does not hold the second announcement.
    announced = session_->Announcements();
    ASSERT_EQ(2u, announced.size());
    EXPECT_EQ(1, announced[0].action->cancels);
    EXPECT_EQ(static_cast<DWORD>(fwx_AcceptedConnection), announced[1].eventType);
    EXPECT_EQ(htonl(0x0A000005), announced[1].address.sin_addr.s_addr);
    EXPECT_EQ(1025, ntohs(announced[1].address.sin_port));
    EXPECT_EQ(0, announced[1].action->cancels);
    EXPECT_EQ(3, control_->Sequence());
    EXPECT_EQ(1u, control_->ActionCount());
    // Detach cancels what is still announced; the sequence goes to 0.
    filter_->Detach();
    // One cancel exactly: Detach reaches the announcement that was still standing and does not
    // cancel it twice.
    EXPECT_EQ(1, announced[1].action->cancels);
    EXPECT_EQ(0u, control_->ActionCount());
    EXPECT_EQ(0, control_->Sequence());
}

// The announcement comes before the command is forwarded. If it fails, the server must not see
// PORT, or it would open a connection that was never announced.
TEST_F(ControlFilterTest, AnAnnouncementTheFirewallRefusesEndsTheConnection)
{
    Start();
    // Set after Start(), so that the announcement made for PORT is the one that fails.
    session_->announceResult = E_OUTOFMEMORY;
    FromClient("PORT 10,0,0,5,4,1\r\n");
    EXPECT_EQ("", toServer_->New()) << "PORT is not forwarded";
    EXPECT_EQ(2, Closing());
    EXPECT_NE(std::string::npos, Log().find("Can't create scanner for Active-FTP"));
}

// `recorded` says whether the failure must appear in the log; the connection ends abortively in
// both cases.
struct FailedRead {
    DWORD error;
    bool recorded;
};

class FailedReadTest : public ftptest::FtpChannelTest, public ::testing::WithParamInterface<FailedRead> {};

TEST_P(FailedReadTest, ClosesBothSidesAbortively)
{
    Start();
    fakes::SocketCall read;
    // Takes over the read the filter has waiting on the server's socket, so that the test can
    // complete it with an error instead of data.
    ASSERT_TRUE(server_->TakePending(ControlFilter::kServerRead, &read));
    // FALSE with an error code and no buffer is how a failed read is reported to the filter.
    read.completion->CompleteAsyncIO(FALSE, GetParam().error, nullptr, ControlFilter::kServerRead, nullptr, 0);
    EXPECT_EQ(2, Closing());
    // The record holds the error number, so the code passed to CompleteAsyncIO must reach the log
    // unchanged.
    const std::string text =
        "control connection - io failed. Err: " + std::to_string(GetParam().error) + " STATE : WAIT_FOR_REPLY";
    // Both outcomes are checked: the record has to be there for one error and absent for the
    // other.
    EXPECT_EQ(GetParam().recorded, Log().find(text) != std::string::npos) << Log();
}

// 10053: the connection was aborted here, which needs no record.
INSTANTIATE_TEST_SUITE_P(Errors, FailedReadTest, ::testing::Values(FailedRead{10053, false}, FailedRead{10054, true}));

TEST_F(ControlFilterTest, APeersEndClosesBothSidesGracefully)
{
    Start();
    FromClient("QUIT\r\n");
    FromServer("221 Bye\r\n");
    EXPECT_EQ("221 Bye\r\n", toClient_->New());
    // An empty read stands for the peer closing its side.
    FromServer("");
    EXPECT_EQ(1, Closing()) << "the 221 still reaches the client";
    // A peer's end is no failure, unlike the reads completed with an error above, so nothing is
    // recorded.
    EXPECT_EQ("", Log());
}

// Detaches in the middle of a download, when a scan may still report. The detached state answers
// S_OK to each operation, where other states answer E_NOTIMPL to those they lack, so a call that
// comes too late is not an error for its caller.
TEST_F(ControlFilterTest, DetachEndsTheStatesAndDropsLateReports)
{
    Start();
    FromClient("PASV\r\n");
    FromServer("227 (192,0,2,10,4,1)\r\n");
    FromClient("RETR f\r\n");
    // Empties what the client has received so far, so the check after the report sees only what
    // came later.
    toClient_->New();
    // Must be read before Detach, which sets the number to 0. The report then carries the number
    // its data connection really had.
    const LONG sequence = control_->Sequence();
    filter_->Detach();
    EXPECT_EQ("FtpCtrlDetached", StateName());
    control_->_OnEndOfScanning(sequence, kDone);
    EXPECT_EQ("", toClient_->New());
    const StateHistory history = control_->History();
    // Stops the test here if the history is too short, before the records are indexed.
    ASSERT_LE(4u, history.records().size());
    EXPECT_EQ(u"FtpCtrlConstructed", history.records().front().stateName);
    EXPECT_EQ(u"FtpCtrlSocketsNotSet", history.records()[1].stateName);
    EXPECT_EQ(u"FtpCtrlDetached", history.records().back().stateName);
    // Each change of state must have been recorded with a line number above zero.
    for (const auto& record : history.records()) EXPECT_LT(0, record.line);
    // Every operation of the detached state does nothing.
    EXPECT_EQ(S_OK, FtpCtrlDetached().reply(control_));
    EXPECT_EQ(S_OK, FtpCtrlDetached().command(control_));
    EXPECT_EQ(S_OK, FtpCtrlDetached().endOfScanning(control_));
}

// Fixes which events each state takes. A state that does not take replies or commands leaves them
// in the queue, as FtpCtrlWait4ScanResult does with a 421 that arrives behind a held 226.
TEST_F(ControlFilterTest, StatesAnswerTheirDefaultsForEventsTheyDoNotExpect)
{
    Start();
    struct Case {
        // Bound to temporaries in the table below. They live as long as `cases` only because Case
        // is an aggregate initialised with braces; giving it a constructor would leave the
        // references dangling.
        const FtpCtrlState& state;
        // `reply` and `command` are what takesReplies() and takesCommands() must return, while
        // `end` says whether the state handles a scan's report.
        bool reply, command, end;
    };
    const Case cases[] = {
        {FtpCtrlConstructed(), false, false, false},
        {FtpCtrlSocketsNotSet(), false, false, false},
        {FtpCtrlWait4Response(), true, false, false},
        {FtpCtrlWait4Command(), true, true, false},
        {FtpCtrlActiveScannerPrepared(), true, false, false},
        {FtpCtrlWait4PasvReply(), true, false, false},
        {FtpCtrlDataTransferCmdIssued(), true, false, true},
        {FtpCtrlDataIsBeingTransferred(), true, true, true},
        {FtpCtrlScanCompletePrior2DataTransferCmdReply(), true, false, false},
        {FtpCtrlWait4ScanResult(), false, true, true},
        {FtpCtrlScanCompletePrior2EndOfTransferResponse(), true, false, false},
        {FtpCtrlAborCommandSent2Server(), true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ftptest::Text(c.state.name()));
        EXPECT_EQ(c.reply, c.state.takesReplies());
        EXPECT_EQ(c.command, c.state.takesCommands());
        // The null check comes before anything else, so it gives E_INVALIDARG even for operations
        // the state does not have.
        EXPECT_EQ(E_INVALIDARG, c.state.reply(nullptr));
        EXPECT_EQ(E_INVALIDARG, c.state.command(nullptr));
        EXPECT_EQ(E_INVALIDARG, c.state.endOfScanning(nullptr));
        // Empty queues: the operations that exist have nothing to work on.
        EXPECT_EQ(c.reply ? E_UNEXPECTED : E_NOTIMPL, c.state.reply(control_));
        EXPECT_EQ(c.command ? E_UNEXPECTED : E_NOTIMPL, c.state.command(control_));
        // States that do handle the report are left out here, as the call would act on the filter;
        // the conversations exercise them with their 'E' steps.
        if (!c.end) {
            EXPECT_EQ(E_NOTIMPL, c.state.endOfScanning(control_));
        }
    }
}

// Start() is not called, so control_ has had its Init but not yet its sockets, while `other` has
// had neither.
TEST_F(ControlFilterTest, InitAndSetSocketsRefuseTheWrongOrder)
{
    CComPtr<IFWXDataFilter> other;
    ASSERT_EQ(S_OK, ControlFilter::Create(&other));
    EXPECT_EQ(E_OUTOFMEMORY, other->SetSockets(client_, server_, connection_, nullptr)) << "before Init";
    // The cast is valid because Create has just made a ControlFilter behind the interface.
    EXPECT_EQ(E_INVALIDARG, static_cast<ControlFilter*>(other.p)->Init(nullptr, firewall_, session_));
    EXPECT_NE(S_OK, control_->Init(sessionFilter_, firewall_, session_)) << "twice";
    // The refused second Init must leave the state as the first one set it.
    EXPECT_EQ("FtpCtrlSocketsNotSet", StateName());
    other.Release();
}

}  // namespace
