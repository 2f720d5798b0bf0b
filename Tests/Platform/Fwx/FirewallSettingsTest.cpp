// The host's settings: the flags' and the registry's forms, their bounds, and
// a round trip through the registry.
#include <gtest/gtest.h>

#include "Platform/Fwx/FirewallSettings.h"
#include "TestRoot.h"

namespace {

class FirewallSettingsTest : public testsupport::PlatformTest {};

// Runs each flag list through ApplyFlags and checks only the verdict. Port 65536 is one past the
// largest, "90-80" runs backwards, 99999999999 does not fit in 32 bits, and "--idle-seconds" comes
// without its value. "1-65535" is refused although both ends are valid ports in rising order. A
// forward may have port 0 on its left side but not as its destination.
TEST_F(FirewallSettingsTest, FlagsAreParsedAndBadValuesRefused)
{
    struct Case {
        std::vector<std::string> args;
        bool ok;
    } const cases[] = {
        {{"--socks", "127.0.0.1:1080"}, true},
        {{"--socks", "127.0.0.1"}, false},
        {{"--socks", "127.0.0.1:65536"}, false},
        {{"--socks", "localhost:80"}, false},
        {{"--forward", "127.0.0.1:0=127.0.0.1:8080"}, true},
        {{"--forward", "127.0.0.1:0=127.0.0.1:0"}, false},
        {{"--http-ports", "80,8000-8010"}, true},
        {{"--http-ports", "0"}, false},
        {{"--http-ports", "90-80"}, false},
        {{"--http-ports", "1-65535"}, false},
        {{"--read-size", "0"}, false},
        {{"--read-size", "99999999999"}, false},
        {{"--filter", "{92065A6B-B546-453A-B6B2-43C3AE25A19C}"}, true},
        {{"--filter", "not-a-guid"}, false},
        {{"--idle-seconds"}, false},
    };
    // Settings, rest and error are new for each case, so nothing a refused flag left behind can
    // affect the next one.
    for (const Case& c : cases) {
        fwx::FirewallSettings settings;
        std::vector<std::string> rest;
        std::string error;
        EXPECT_EQ(c.ok, fwx::ApplyFlags(c.args, &settings, &rest, &error)) << c.args[0] << " " << error;
    }
}

TEST_F(FirewallSettingsTest, RoundTripThroughTheRegistry)
{
    fwx::FirewallSettings written;
    std::vector<std::string> rest;
    std::string error;
    ASSERT_TRUE(fwx::ApplyFlags({"--socks", "127.0.0.1:1080", "--forward", "127.0.0.2:81=127.0.0.3:82", "--forward",
                                 "127.0.0.4:83=127.0.0.5:84", "--http-ports", "80,8080", "--ftp-ports", "21,2121",
                                 "--idle-seconds", "7", "--filter", "{92065A6B-B546-453A-B6B2-43C3AE25A19C}"},
                                &written, &rest, &error))
        << error;
    ASSERT_TRUE(fwx::WriteSettings(written, &error)) << error;
    fwx::FirewallSettings read;
    ASSERT_TRUE(fwx::ReadSettings(&read, &error)) << error;
    // These are assertions rather than expectations because the next line dereferences the
    // optional.
    ASSERT_TRUE(read.socks);
    EXPECT_EQ("127.0.0.1:1080", fwx::FormatEndpoint(*read.socks));
    // No flag asked for it, so it must come back unset rather than as some default endpoint.
    EXPECT_FALSE(read.transparent);
    // The size is asserted before indexing. Checking the second entry also shows that repeated
    // flags add up and keep their order.
    ASSERT_EQ(2u, read.forwards.size());
    EXPECT_EQ("127.0.0.5:84", fwx::FormatEndpoint(read.forwards[1].destination));
    EXPECT_EQ((std::vector<uint16_t>{80, 8080}), read.httpPorts);
    EXPECT_EQ((std::vector<uint16_t>{21, 2121}), read.ftpPorts);
    EXPECT_EQ(7u, read.idleSeconds);
    ASSERT_EQ(1u, read.filters.size());
}

}  // namespace
