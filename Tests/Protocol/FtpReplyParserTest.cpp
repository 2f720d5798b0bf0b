// The FTP reply parser and the host-port form: single- and multi-line
// replies whole, cut at every byte and followed by the next reply; texts that
// cannot be replies; the 227 reply's address with and without parentheses.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>
#include <vector>

#include "Protocol/Protocol/FtpReplyParser.h"
#include "Protocol/Protocol/HostPort.h"

namespace {

// Takes every complete reply off the text.
std::vector<FtpReply> ParseAll(std::string& text, HRESULT* last)
{
    // The loop ends only because parse removes each reply it returns from the text. `last` tells
    // why it stopped: S_FALSE for an unfinished reply or an empty text, E_FAIL for a text that
    // cannot be one.
    std::vector<FtpReply> replies;
    FtpReplyParser parser;
    FtpReply reply;
    while ((*last = parser.parse(text, reply)) == S_OK) replies.push_back(reply);
    return replies;
}

struct Reply {
    std::string text;
    ULONG code;
};

void PrintTo(const Reply& r, std::ostream* os) { *os << ::testing::PrintToString(r.text); }

// Each row also runs cut at every byte, so no shorter beginning of a row may itself be a complete
// reply. In the 250 row neither " 2" nor "3" ends the reply: one starts with a blank, the other
// has no blank after its number. The code comes from the first line, hence 230 for the row that
// ends with "200 b".
const std::vector<Reply> kReplies = {
    {"220 Welcome\r\n", 220},
    {"200 \r\n", 200},
    {"230-Welcome\r\n text line\r\n230 Logged in\r\n", 230},
    {"211-Features:\r\n MDTM\r\n\r\n211-still\r\n211 End\r\n", 211},
    // The last line is the first that starts with a number and a blank,
    // whatever its number.
    {"230-a\r\n200 b\r\n", 230},
    {"150 Opening \r data connection\r\n", 150},
    {"227 Entering Passive Mode (127,0,0,1,19,137).\r\n", 227},
    {"2200 long code\r\n", 2200},
    // Numbers that end a line are text.
    {"213 3000000\r\n", 213},
    {"250-a 1\r\n 2\r\n3\r\n250 4\r\n", 250},
    {"099 odd\r\n", 99},
};

class ReplyTest : public ::testing::TestWithParam<Reply> {};

TEST_P(ReplyTest, ParsedWholeWithTheNextReplyLeftInTheText)
{
    const Reply& r = GetParam();
    // The second reply shows that parse takes exactly one reply and not all that has arrived.
    std::string text = r.text + "226 Next\r\n";
    FtpReply reply;
    FtpReplyParser parser;
    ASSERT_EQ(parser.parse(text, reply), S_OK);
    EXPECT_EQ(reply.code, r.code);
    EXPECT_EQ(reply.text, r.text);
    EXPECT_EQ(text, "226 Next\r\n");
    ASSERT_EQ(parser.parse(text, reply), S_OK);
    EXPECT_EQ(reply.code, 226u);
    EXPECT_TRUE(text.empty());
}

TEST_P(ReplyTest, CutAtEveryByteWaitsAndLeavesTheTextAlone)
{
    const Reply& r = GetParam();
    // Stops one byte short of the whole reply. A cut at 0 tests the empty text, which waits and
    // does not fail.
    for (size_t cut = 0; cut < r.text.size(); ++cut) {
        std::string text = r.text.substr(0, cut);
        FtpReply reply;
        // A new parser for each cut, so nothing can carry over from a shorter one.
        EXPECT_EQ(FtpReplyParser().parse(text, reply), S_FALSE) << "cut after " << cut;
        EXPECT_EQ(text, r.text.substr(0, cut));
    }
}

TEST_P(ReplyTest, ArrivingInTwoPiecesGivesTheSameReplies)
{
    // Two replies in one stream, received in two reads split at every byte.
    const std::string stream = GetParam().text + "226 Next\r\n";
    // Both ends are included: at 0 the first piece is empty, at the full size the second.
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        std::string text = stream.substr(0, cut);
        HRESULT last = S_OK;
        std::vector<FtpReply> replies = ParseAll(text, &last);
        EXPECT_EQ(last, S_FALSE);
        // What the first pass could not finish is still in the text, so the second piece is
        // appended to it and does not replace it.
        text += stream.substr(cut);
        for (const FtpReply& reply : ParseAll(text, &last)) replies.push_back(reply);
        EXPECT_EQ(last, S_FALSE);
        // Stops the test here on a wrong count, because the lines below index both replies.
        ASSERT_EQ(replies.size(), 2u) << "cut after " << cut;
        EXPECT_EQ(replies[0].text, GetParam().text);
        EXPECT_EQ(replies[1].text, "226 Next\r\n");
        EXPECT_TRUE(text.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(SingleAndMultiLine, ReplyTest, ::testing::ValuesIn(kReplies));

TEST(FtpReplyParser, TextsThatCannotBeRepliesFailAndStay)
{
    // A reply has to start with a digit, and its number must be followed by a blank or a hyphen.
    // "220\r\n" fails because the line ends right after the number, although such a line is
    // accepted as text inside a multi-line reply.
    const std::vector<std::string> bads = {"Hello\r\n", "\r\n220 x\r\n", " 220 x\r\n", "220\r\n",
                                           "220x\r\n",  "-220 x\r\n",   "\r220 x\r\n", "2a0 x\r\n"};
    for (const std::string& bad : bads) {
        std::string text = bad;
        FtpReply reply;
        EXPECT_EQ(FtpReplyParser().parse(text, reply), E_FAIL) << ::testing::PrintToString(bad);
        // A failed text is not consumed, so parsing it again would meet the same bytes.
        EXPECT_EQ(text, bad);
    }
}

TEST(FtpReplyParser, LinesEndedByLfAloneOrCutByANulNeverComplete)
{
    // The explicit length 9 keeps the NUL inside the string; without it the string would end
    // there. "\0" stands apart from "220" because "\0220" would be read as the octal escape \022.
    const std::vector<std::string> waitings = {"220 ok\n", "220 ok\n221 more\n", "220-a\r\n230 b\n",
                                               std::string("220 o\0k\r\n", 9), std::string("\0" "220 ok\r\n", 9)};
    for (const std::string& waiting : waitings) {
        std::string text = waiting;
        FtpReply reply;
        EXPECT_EQ(FtpReplyParser().parse(text, reply), S_FALSE) << ::testing::PrintToString(waiting);
        EXPECT_EQ(text, waiting);
    }
}

TEST(FtpReplyParser, AHugeNumberWrapsInsteadOfFailing)
{
    std::string text = "99999999999999999999 x\r\n";
    FtpReply reply;
    ASSERT_EQ(FtpReplyParser().parse(text, reply), S_OK);
    // The text is 10^20 - 1, which leaves 1661992959 when divided by 2^32.
    EXPECT_EQ(reply.code, 1661992959u);  // modulo 2^32
    EXPECT_TRUE(text.empty());
}

TEST(FtpReplyParser, NegativeRepliesAreThe4xxAnd5xxCodes)
{
    for (ULONG code : {400u, 421u, 451u, 499u, 500u, 550u, 599u}) EXPECT_TRUE(IsNegativeReply(code)) << code;
    // 399 and 600 border the range. 4000 and 5500 begin with the right digit but lie outside it,
    // so a test of the first digit alone would not do.
    for (ULONG code : {0u, 99u, 100u, 150u, 226u, 227u, 399u, 600u, 4000u, 5500u})
        EXPECT_FALSE(IsNegativeReply(code)) << code;
}

// The port is in host byte order. Rows that do not parse leave address and port empty, since the
// test returns before using them.
struct HostPortCase {
    std::string text;
    bool parses;
    std::string address;
    uint16_t port;
};

void PrintTo(const HostPortCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.text); }

class HostPortTest : public ::testing::TestWithParam<HostPortCase> {};

TEST_P(HostPortTest, SixFieldsOrNothing)
{
    const HostPortCase& c = GetParam();
    // Start values that no failing row would produce, so a write to either output before the
    // failure shows.
    uint32_t address = 0x01020304;
    uint16_t port = 0x0506;
    const HRESULT hr = ParseHostPort(c.text, &address, &port);
    if (!c.parses) {
        EXPECT_EQ(hr, E_FAIL);
        EXPECT_EQ(address, 0x01020304u) << "unchanged on failure";
        EXPECT_EQ(port, 0x0506u);
        return;
    }
    ASSERT_EQ(hr, S_OK);
    char text[INET_ADDRSTRLEN] = {};
    // inet_ntop takes the address in network byte order, so this also checks the order in which
    // ParseHostPort stores the four fields.
    inet_ntop(AF_INET, &address, text, sizeof text);
    EXPECT_EQ(text, c.address);
    EXPECT_EQ(ntohs(port), c.port);
}

// The port is the fifth field times 256 plus the sixth: 19 * 256 + 137 = 5001. Fields are cut to
// one byte, so 266 gives 10 and 999 gives 231, and an empty field counts as 0. CR, LF or NUL ends
// the text; a blank, sign, dot or parenthesis makes it fail, as do too few or too many fields.
INSTANTIATE_TEST_SUITE_P(
    Forms, HostPortTest,
    ::testing::Values(HostPortCase{"192,168,1,2,19,137", true, "192.168.1.2", 5001},
                      HostPortCase{"192,168,1,2,19,137\r\n", true, "192.168.1.2", 5001},
                      HostPortCase{"192,168,1,2,19,137\n", true, "192.168.1.2", 5001},
                      HostPortCase{std::string("1,2,3,4,0,1\0garbage", 19), true, "1.2.3.4", 1},
                      HostPortCase{"266,0,0,1,0,21", true, "10.0.0.1", 21},
                      HostPortCase{"999,1000,256,1,1,0", true, "231.232.0.1", 256},
                      HostPortCase{",,,,,", true, "0.0.0.0", 0}, HostPortCase{"", false, "", 0},
                      HostPortCase{"1,2,3,4,5", false, "", 0}, HostPortCase{"1,2,3,4,5,6,7", false, "", 0},
                      HostPortCase{"1,2,3,4,5,6,", false, "", 0}, HostPortCase{"1,2,3,4,5,6,7,8,9", false, "", 0},
                      HostPortCase{" 1,2,3,4,5,6", false, "", 0}, HostPortCase{"1, 2,3,4,5,6", false, "", 0},
                      HostPortCase{"1,2,3,4,5,6 ", false, "", 0}, HostPortCase{"1,2,3,4,5,6)", false, "", 0},
                      HostPortCase{"1.2.3.4,5,6", false, "", 0}, HostPortCase{"+1,2,3,4,5,6", false, "", 0}));

TEST(ParsePasvReply, TheNumbersBetweenTheParentheses)
{
    struct Case {
        std::string text;
        HRESULT result;
        std::string address;
        uint16_t port;
    };
    // The first pair of parentheses counts, as in the third row, where 4 * 256 + 1 = 1025 and the
    // second group is ignored. The 227-multi row has its address on the second line, so the whole
    // text is searched.
    const Case cases[] = {
        {"227 Entering Passive Mode (192,168,1,2,19,137)\r\n", S_OK, "192.168.1.2", 5001},
        {"227 Entering Passive Mode (192,168,1,2,19,137).\r\n", S_OK, "192.168.1.2", 5001},
        {"227 =(10,0,0,1,4,1) (1,1,1,1,1,1)\r\n", S_OK, "10.0.0.1", 1025},
        {"227-multi\r\n227 (127,0,0,1,0,21)\r\n", S_OK, "127.0.0.1", 21},
        {"227 Entering Passive Mode 192,168,1,2,19,137\r\n", E_FAIL, "", 0},
        {"227 Entering Passive Mode (192,168,1,2,19,137\r\n", E_FAIL, "", 0},
        {"227 Entering Passive Mode 192,168,1,2,19,137)\r\n", E_FAIL, "", 0},
        {"227 ) (192,168,1,2,19,137\r\n", E_FAIL, "", 0},
        {"227 (192,168,1,2,19)\r\n", E_FAIL, "", 0},
        {"227 (192,168,1,2,19,137,1)\r\n", E_FAIL, "", 0},
        {"227 ( 192,168,1,2,19,137)\r\n", E_FAIL, "", 0},
        {"227 ()\r\n", E_FAIL, "", 0},
    };
    for (const Case& c : cases) {
        FtpReply reply;
        // Set by hand, as no parser runs here; ParsePasvReply looks at the code before the text.
        reply.code = 227;
        reply.text = c.text;
        EXPECT_EQ(ParsePasvReply(reply), c.result) << c.text;
        EXPECT_EQ(reply.text, c.text);
        // Failed rows carry no address or port to compare.
        if (c.result != S_OK) continue;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &reply.address, text, sizeof text);
        EXPECT_EQ(text, c.address) << c.text;
        EXPECT_EQ(ntohs(reply.port), c.port) << c.text;
    }
    FtpReply other;
    other.code = 200;
    other.text = "200 (1,2,3,4,5,6)\r\n";
    // The text holds a well-formed address, so the refusal comes from the code alone, and with a
    // result of its own.
    EXPECT_EQ(ParsePasvReply(other), E_UNEXPECTED);
}

}  // namespace
