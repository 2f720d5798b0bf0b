// The FTP command parser: every keyword in both cases and where it is looked
// for, the order in which they are tried, PORT's numbers, lines that are not
// complete yet, and the records that quote what the client sent.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>
#include <vector>

#include "Common/Codes/ResultCodes.h"
#include "Common/TraceLine.h"
#include "Common/Tracer.h"
#include "Protocol/Protocol/FtpCommandParser.h"
#include "Protocol/Protocol/OutsideText.h"
#include "TestRoot.h"

namespace {

// A line and the code it must get. cmdUnknown also means that parse must return FLT_E_UNKNOWN_CMD.
struct Case {
    std::string line;  // without its CR LF
    LONG code;
};

// GoogleTest finds this by the argument's namespace and prints a failing case as its line and code
// instead of raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << '"' << c.line << "\" -> " << c.code; }

// Parses one line with a fresh parser and command, so no earlier line can influence the code. The
// HRESULT is dropped; tests that care about it call parse themselves.
LONG CodeOf(const std::string& line)
{
    std::string text = line + "\r\n";
    FtpCommand command;
    FtpCommandParser().parse(text, command);
    return command.code;
}

class FtpCommandParserTest : public testsupport::PlatformTest {
protected:
    void SetUp() override
    {
        // Log reads ftp.log, so the stem given here and the name there must change together. A
        // failed assertion here keeps the test body from running.
        ASSERT_EQ(CTracer::Init(platform::Widen(root_ / "ftp").c_str(), TRACE_TO_FILE, u"UBRA"), S_OK);
    }
    void TearDown() override { CTracer::Uninit(u"UBRA"); }
    // Read while the tracer is still open, so a test relies on the records having reached the file
    // by the time parse returns.
    std::string Log() const { return testsupport::ReadFile(root_ / "ftp.log"); }
};

class KeywordTest : public FtpCommandParserTest, public ::testing::WithParamInterface<Case> {};

TEST_P(KeywordTest, IsRecognisedInEitherCaseWithTheLineKeptWhole)
{
    const Case& c = GetParam();
    std::string lower = c.line;
    // The cast matters for the \xFF cases: tolower is undefined for the negative value that a
    // signed char would pass.
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    for (const std::string& line : {c.line, lower}) {
        // The bytes after CR LF stand for the start of a following command and must stay in the
        // buffer.
        std::string text = line + "\r\nNEXT";
        FtpCommand command;
        const HRESULT hr = FtpCommandParser().parse(text, command);
        EXPECT_EQ(hr, c.code == cmdUnknown ? FLT_E_UNKNOWN_CMD : S_OK) << line;
        EXPECT_EQ(command.code, c.code) << line;
        EXPECT_EQ(command.text, line + "\r\n");
        EXPECT_EQ(text, "NEXT") << "the line is taken off, recognised or not";
    }
}

// The literals are split before ABOR because A and B are hex digits and would otherwise be read as
// part of the \x escape; S is not one, so STAT needs no split. The last entries show that a
// leading space hides a keyword and that PORT needs a space behind it.
INSTANTIATE_TEST_SUITE_P(
    EveryKeyword, KeywordTest,
    ::testing::Values(Case{"USER anonymous", cmdUser}, Case{"PASS secret", cmdPass}, Case{"SYST", cmdSyst},
                      Case{"PWD", cmdPwd}, Case{"TYPE I", cmdType}, Case{"CWD /pub", cmdCwd},
                      Case{"CDUP", cmdCdup}, Case{"MKD new", cmdMkd}, Case{"RMD old", cmdRmd},
                      Case{"DELE file", cmdDele}, Case{"RNFR a", cmdRnfr}, Case{"RNTO b", cmdRnto},
                      Case{"NOOP", cmdNoop}, Case{"MODE S", cmdModeS}, Case{"ALLO 100", cmdAllo},
                      Case{"STAT", cmdStat}, Case{"SIZE file", cmdSize}, Case{"HELP", cmdHelp},
                      Case{"STRU F", cmdStru}, Case{"SITE CHMOD 644 x", cmdSite}, Case{"ACCT a", cmdAcct},
                      Case{"SMNT /", cmdSmnt}, Case{"QUIT", cmdQuit}, Case{"REIN", cmdRein},
                      Case{"PORT 127,0,0,1,4,1", cmdPort}, Case{"PASV", cmdPasv}, Case{"LIST -l", cmdList},
                      Case{"NLST", cmdNlst}, Case{"RETR file", cmdRetr}, Case{"STOR file", cmdStor},
                      Case{"STOU", cmdStou}, Case{"APPE file", cmdAppe}, Case{"ABOR", cmdAbor},
                      // Prefixes over the keyword's own length.
                      Case{"CWDX", cmdCwd}, Case{"PASVjunk", cmdPasv}, Case{"PASV 1 2 3", cmdPasv},
                      Case{"STATUS", cmdStat}, Case{"MODE Sx", cmdModeS},
                      // Behind the Telnet interrupt bytes.
                      Case{"\xFF\xF4\xFFSTAT", cmdStat}, Case{"\xFF\xF4\xFF\xF2" "ABOR", cmdAbor},
                      Case{"\xFF\xF4\xFF" "ABOR", cmdAbor}, Case{"\xF2" "ABOR", cmdAbor},
                      Case{"xxABOR", cmdUnknown}, Case{"xxSTAT", cmdUnknown}, Case{"xxxxSTAT", cmdUnknown},
                      // Not recognised.
                      Case{"MODE B", cmdUnknown}, Case{"MODE", cmdUnknown}, Case{"FEAT", cmdUnknown},
                      Case{"EPSV", cmdUnknown}, Case{"EPRT |1|127.0.0.1|1025|", cmdUnknown},
                      Case{"REST 100", cmdUnknown}, Case{"MDTM file", cmdUnknown}, Case{"XPWD", cmdUnknown},
                      Case{"AUTH TLS", cmdUnknown}, Case{"US", cmdUnknown}, Case{"", cmdUnknown},
                      Case{" USER x", cmdUnknown}, Case{"PORT", cmdUnknown}, Case{"PORT10,0,0,1,4,1", cmdUnknown}));

TEST_F(FtpCommandParserTest, KeywordsAreTriedInTheirOrder)
{
    // A line that several entries match takes the first: the keywords before
    // STAT at byte 3 win over it, and it wins over those after it.
    EXPECT_EQ(CodeOf("PASSTAT"), cmdPass);
    EXPECT_EQ(CodeOf("RMDSTAT"), cmdRmd);
    EXPECT_EQ(CodeOf("CWDSTAT"), cmdCwd);
    // ABO begins no keyword, so STAT at byte 3 is found; the three bytes before it need not be
    // Telnet's.
    EXPECT_EQ(CodeOf("ABOSTAT"), cmdStat);
    // ABOR at byte 4 is a valid place too, but STAT is tried earlier.
    EXPECT_EQ(CodeOf("STATABOR"), cmdStat);
}

TEST_F(FtpCommandParserTest, AborAndStatAtEveryByte)
{
    // Telnet's interrupt bytes before ABOR come as four, three or one byte;
    // before STAT as three.
    for (size_t offset = 0; offset < 8; ++offset) {
        const std::string filler(offset, '\xFF');
        // Offset 2 and those from 5 on must fail, which shows that the parser looks at fixed
        // places and does not search the line.
        const bool abor = offset == 0 || offset == 1 || offset == 3 || offset == 4;
        EXPECT_EQ(CodeOf(filler + "ABOR"), abor ? cmdAbor : cmdUnknown) << offset;
        // The text becomes "abor\r\r\n": an extra CR before the line end does not disturb the
        // keyword.
        EXPECT_EQ(CodeOf(filler + "abor\r"), abor ? cmdAbor : cmdUnknown) << offset;
        EXPECT_EQ(CodeOf(filler + "STAT"), offset == 0 || offset == 3 ? cmdStat : cmdUnknown) << offset;
    }
}

TEST_F(FtpCommandParserTest, ALineWithoutItsCrLfIsLeftForTheNextRead)
{
    // Only CR followed by LF ends a line, so a lone CR, a lone LF and the reversed pair all count
    // as unfinished.
    for (const std::string& pending : std::vector<std::string>{"", "NOOP", "NOOP\r", "NOOP\n", "NOOP\n\r", "\r"}) {
        std::string text = pending;
        FtpCommand command;
        command.code = cmdRetr;
        // S_FALSE passes SUCCEEDED, so a caller must compare with S_OK to know that it has a
        // command.
        EXPECT_EQ(FtpCommandParser().parse(text, command), S_FALSE) << pending;
        EXPECT_EQ(text, pending);
    }
}

TEST_F(FtpCommandParserTest, LinesComeOffOneByOne)
{
    std::string text = "USER a\r\nFEAT\r\nPASS b\r\nNOO";
    FtpCommandParser parser;
    FtpCommand command;
    ASSERT_EQ(parser.parse(text, command), S_OK);
    EXPECT_EQ(command.text, "USER a\r\n");
    // The unknown line is consumed as well; otherwise the next parse would meet FEAT again and
    // never reach PASS.
    EXPECT_EQ(parser.parse(text, command), FLT_E_UNKNOWN_CMD);
    ASSERT_EQ(parser.parse(text, command), S_OK);
    EXPECT_EQ(command.code, cmdPass);
    EXPECT_EQ(parser.parse(text, command), S_FALSE);
    EXPECT_EQ(text, "NOO");
}

// What follows PORT, with its leading space, and the result expected. The port is in host order;
// address and port are not looked at when recognised is false, as the test then expects zeros.
struct PortCase {
    std::string arguments;  // after "PORT"
    bool recognised;
    std::string address;
    uint16_t port;
};

void PrintTo(const PortCase& c, std::ostream* os) { *os << "PORT" << c.arguments; }

class PortTest : public FtpCommandParserTest, public ::testing::WithParamInterface<PortCase> {};

TEST_P(PortTest, AddressAndPortInNetworkByteOrder)
{
    const PortCase& c = GetParam();
    std::string text = "PORT" + c.arguments + "\r\n";
    FtpCommand command;
    const HRESULT hr = FtpCommandParser().parse(text, command);
    if (!c.recognised) {
        EXPECT_EQ(hr, FLT_E_UNKNOWN_CMD);
        EXPECT_EQ(command.code, cmdUnknown);
        // A line that fails part of the way must not leave the numbers already read in the
        // command.
        EXPECT_EQ(command.address, 0u);
        EXPECT_EQ(command.port, 0u);
        return;
    }
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(command.code, cmdPort);
    char address[INET_ADDRSTRLEN] = {};
    // inet_ntop and ntohs both expect network byte order, so a parser that stored host order would
    // fail here on a little-endian machine.
    inet_ntop(AF_INET, &command.address, address, sizeof address);
    EXPECT_EQ(address, c.address);
    EXPECT_EQ(ntohs(command.port), c.port);
}

// Each number keeps its low byte only: 266 becomes 10, 300 becomes 44, and 256,257 becomes port 0
// * 256 + 1 = 1. Ordinarily 19,137 gives 19 * 256 + 137 = 5001. An empty field counts as 0, but
// there must be exactly six fields. Spaces may stand only before the first number, and a tab, a
// sign or anything behind the last digit rejects the line.
INSTANTIATE_TEST_SUITE_P(
    Numbers, PortTest,
    ::testing::Values(PortCase{" 10,0,0,1,4,1", true, "10.0.0.1", 1025},
                      PortCase{"  10,0,0,1,4,1", true, "10.0.0.1", 1025},
                      PortCase{" 266,0,0,1,0,21", true, "10.0.0.1", 21},
                      PortCase{" 192,168,1,2,19,137", true, "192.168.1.2", 5001},
                      PortCase{" 255,255,255,255,255,255", true, "255.255.255.255", 65535},
                      PortCase{" 300,1,2,3,256,257", true, "44.1.2.3", 1},
                      PortCase{" 10,,0,1,,1", true, "10.0.0.1", 1}, PortCase{" ,,,,,", true, "0.0.0.0", 0},
                      PortCase{" 10, 0,0,1,4,1", false, "", 0}, PortCase{" 10,0,0,1,4", false, "", 0},
                      PortCase{" 10,0,0,1,4,1,7", false, "", 0}, PortCase{" 10,0,0,1,4,1,", false, "", 0},
                      PortCase{" 10,0,0,1,4,1 ", false, "", 0}, PortCase{" 10.0.0.1,4,1", false, "", 0},
                      PortCase{" 10,0,0,1,4,1x", false, "", 0}, PortCase{" -1,0,0,1,4,1", false, "", 0},
                      PortCase{" ", false, "", 0}, PortCase{"\t10,0,0,1,4,1", false, "", 0}));

TEST_F(FtpCommandParserTest, RecordsQuoteTheClientsLineEscapedAndCut)
{
    std::string text = "FEAT\x1B[2J\r\nPORT 1,2,3\r\n" + std::string("SITE ") + "x" + "\r\n";
    // 1 + 1000 + 2 bytes, the 1003 that the cut record has to report.
    std::string longLine = "X" + std::string(1000, 'y') + "\r\n";
    text += longLine;
    FtpCommandParser parser;
    FtpCommand command;
    EXPECT_EQ(parser.parse(text, command), FLT_E_UNKNOWN_CMD);
    EXPECT_EQ(parser.parse(text, command), FLT_E_UNKNOWN_CMD);
    // SITE is recognised and adds no record, so it does not count in the total below.
    EXPECT_EQ(parser.parse(text, command), S_OK);
    EXPECT_EQ(parser.parse(text, command), FLT_E_UNKNOWN_CMD);
    const std::string log = Log();
    EXPECT_NE(log.find("Unknown FTP command FEAT\\x1B[2J\\r\\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Can't parse string into addr: 1,2,3\\r\\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Unknown FTP command PORT 1,2,3\\r\\n"), std::string::npos) << log;
    // The X takes one of the quoted bytes, which leaves kQuotedBytes - 1 of the y; the next check
    // proves that not one more got through.
    EXPECT_NE(log.find("Unknown FTP command X" + std::string(kQuotedBytes - 1, 'y') + "...(1003 bytes)"),
              std::string::npos);
    EXPECT_EQ(log.find(std::string(kQuotedBytes, 'y')), std::string::npos);
    // One record a line: nothing the client sent broke a line of the log.
    size_t lines = 0;
    for (char c : log) lines += c == '\n';
    // One record for FEAT, two for PORT (the bad address and the unknown command), none for SITE
    // and one for the long line.
    EXPECT_EQ(lines, 4u) << log;
}

TEST(OutsideText, EscapesEveryControlByteAndCutsLongTexts)
{
    // The length is given because the text holds a NUL, which would end it early. The backslash is
    // doubled so that a typed \r cannot be mistaken for an escaped CR.
    EXPECT_EQ(QuoteOutsideText(std::string("a\\b\r\n\t\0\x7F\x1F~", 10)), u"a\\\\b\\r\\n\\t\\x00\\x7F\\x1F~");
    // The two UTF-8 bytes come out as one character and are not escaped as controls.
    EXPECT_EQ(QuoteOutsideText("caf\xC3\xA9"), u"caf\u00E9");
    // A text of exactly the limit stays whole, without the suffix.
    EXPECT_EQ(QuoteOutsideText(std::string(kQuotedBytes, 'a')), std::u16string(kQuotedBytes, u'a'));
    // One byte more is cut, and the suffix gives the full length and not the part kept: 257 is
    // kQuotedBytes + 1, so this literal has to follow a change of the limit.
    EXPECT_EQ(QuoteOutsideText(std::string(kQuotedBytes + 1, 'a')),
              std::u16string(kQuotedBytes, u'a') + u"...(257 bytes)");
}

}  // namespace
