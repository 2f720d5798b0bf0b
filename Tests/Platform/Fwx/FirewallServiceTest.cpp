// `platform firewall` as a program: registered as the service `firewall`,
// started and stopped through the service manager, relaying a client's
// connection through its SOCKS5 front with the port it was given.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "LoopbackPeers.h"
#include "Platform/Fwx/FirewallSettings.h"
#include "TestRoot.h"
#include "WaitUntil.h"

namespace fwxtest {
namespace {

using testsupport::RunCommand;

class FirewallServiceTest : public testsupport::PlatformTest {
protected:
    std::string Platform() { return testsupport::ProgramPath("platform"); }
    std::string State()
    {
        std::string output;
        RunCommand(Platform() + " sc query firewall 2>&1", &output);
        const size_t at = output.find("STATE : ");
        return at == std::string::npos ? "" : output.substr(at + 8, 1);
    }
    // Waits (bounded) until the service reports the state.
    bool WaitState(const std::string& state)
    {
        return testsupport::WaitUntil([&] { return State() == state; });
    }
};

TEST_F(FirewallServiceTest, RunsAsAServiceFromItsSettings)
{
    OriginServer origin(Echo);
    std::string output;
    ASSERT_EQ(0, RunCommand(Platform() + " firewall --install --socks 127.0.0.1:0 --idle-seconds 30 2>&1", &output))
        << output;
    ASSERT_EQ(0, RunCommand(Platform() + " sc start firewall 2>&1", &output)) << output;
    ASSERT_TRUE(WaitState("4")) << "not running";
    // The front's port, as the service printed it.
    std::string log, line;
    sockaddr_in socks{};
    testsupport::WaitUntil([&] {
        std::ifstream in(root_ / "services/firewall/output.log");
        while (std::getline(in, line))
            if (line.rfind("socks ", 0) == 0) fwx::ParseEndpoint(line.substr(6), &socks);
        return socks.sin_port != 0;
    });
    ASSERT_NE(0, socks.sin_port);
    const int fd = ConnectTo(socks);
    ASSERT_EQ(0, SocksConnect(fd, origin.Address()));
    ASSERT_TRUE(SendAll(fd, "through the service"));
    std::string echoed;
    EXPECT_TRUE(ReadExactly(fd, 19, &echoed));
    EXPECT_EQ("through the service", echoed);
    close(fd);
    ASSERT_EQ(0, RunCommand(Platform() + " sc stop firewall 2>&1", &output)) << output;
    EXPECT_TRUE(WaitState("1")) << "not stopped";
    EXPECT_EQ(0, RunCommand(Platform() + " firewall --uninstall 2>&1", &output)) << output;
    // A bad setting stops the host at start with its name.
    EXPECT_NE(0, RunCommand(Platform() + " firewall --read-size 0 2>&1", &output));
    EXPECT_NE(std::string::npos, output.find("--read-size"));
}

}  // namespace
}  // namespace fwxtest
