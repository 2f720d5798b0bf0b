// The console's web front end, rule by rule: which addresses it takes and
// which need HTTPS, the form fields of a request, the access token.
#include <gtest/gtest.h>

#include "Platform/ConsoleWeb/AccessToken.h"
#include "Platform/ConsoleWeb/WebFrontEnd.h"
#include "Platform/ConsoleWeb/WebRequest.h"

namespace {

using namespace platform::consoleweb;

TEST(WebAddress, AnIpAddressWithAnOptionalPortAndNothingElse)
{
    struct Case {
        std::string text;
        bool taken;
        // Expected without the brackets of an IPv6 address. Address and port are compared only for
        // rows that are taken.
        std::string address;
        uint16_t port;
    };
    // Port 0 is the answer both for "no port" and for an explicit 0. 65535 is the largest 16-bit
    // port and 65536 the first one refused. A colon must be followed by digits alone, an IPv6
    // address needs brackets to carry a port, and host names are refused.
    const Case cases[] = {
        {"127.0.0.1:0", true, "127.0.0.1", 0},
        {"127.0.0.1", true, "127.0.0.1", 0},
        {"0.0.0.0:8443", true, "0.0.0.0", 8443},
        {"192.0.2.7:65535", true, "192.0.2.7", 65535},
        {"[::1]:9000", true, "::1", 9000},
        {"[::]", true, "::", 0},
        {"::1", true, "::1", 0},
        {"127.0.0.1:65536", false, "", 0},
        {"127.0.0.1:", false, "", 0},
        {"127.0.0.1:-1", false, "", 0},
        {"127.0.0.1:80x", false, "", 0},
        {"localhost:80", false, "", 0},
        {"300.0.0.1:80", false, "", 0},
        {"[::1]9000", false, "", 0},
        {"", false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string address;
        // Starts at 1 so that an expected 0 shows the parser wrote the port itself.
        uint16_t port = 1;
        EXPECT_EQ(ParseWebAddress(c.text, &address, &port), c.taken);
        if (c.taken) {
            EXPECT_EQ(address, c.address);
            EXPECT_EQ(port, c.port);
        }
    }
}

TEST(WebAddress, EveryAddressButLoopbackNeedsTls)
{
    const std::pair<const char*, bool> cases[] = {
        {"127.0.0.1", false}, {"127.255.0.9", false}, {"::1", false},   {"0.0.0.0", true},
        {"192.0.2.7", true},  {"128.0.0.1", true},    {"::", true},     {"::ffff:127.0.0.1", true},
        {"fe80::1", true},    {"not an address", true},
    };
    for (const auto& [address, tls] : cases) {
        SCOPED_TRACE(address);
        EXPECT_EQ(NeedsTls(address), tls);
    }
}

TEST(WebForms, FieldsAreDecodedAndMalformedEscapesKeptAsTheyStand)
{
    // A plus becomes a space while %2B becomes a plus, and %D0%96 gives two raw UTF-8 bytes. %zz
    // has no hex digits and %4 is cut short, so both stay. A name without "=" has an empty value,
    // and "=x" is a field with an empty name.
    const auto fields = ParseFormFields("action=type&hwnd=0x10&text=a+b%20c%2B%D0%96&bad=%zz%4&empty=&flag&&=x");
    EXPECT_EQ(fields.at("action"), "type");
    EXPECT_EQ(fields.at("hwnd"), "0x10");
    EXPECT_EQ(fields.at("text"), "a b c+\xD0\x96");
    EXPECT_EQ(fields.at("bad"), "%zz%4");
    EXPECT_EQ(fields.at("empty"), "");
    EXPECT_EQ(fields.at("flag"), "");
    EXPECT_EQ(fields.at(""), "x");
}

TEST(WebToken, RandomHexMatchedOnlyWhole)
{
    const AccessToken token = AccessToken::Make();
    // An assertion, because the lines below index and cut the text on the strength of 32
    // characters.
    ASSERT_EQ(token.Text().size(), 32u);
    EXPECT_EQ(token.Text().find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(AccessToken::Make().Text(), token.Text());
    EXPECT_TRUE(token.Matches(token.Text()));
    EXPECT_FALSE(token.Matches(token.Text().substr(0, 31)));
    EXPECT_FALSE(token.Matches(token.Text() + "0"));
    EXPECT_FALSE(token.Matches(""));
    std::string other = token.Text();
    // Swaps the last digit for another valid one, so only a comparison that reaches the end can
    // tell the two apart.
    other[31] = other[31] == '0' ? '1' : '0';
    EXPECT_FALSE(token.Matches(other));
    // An empty token matches nothing, not even empty text.
    EXPECT_FALSE(AccessToken(std::string()).Matches(""));
}

}  // namespace
