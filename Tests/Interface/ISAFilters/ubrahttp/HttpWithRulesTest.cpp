// The firewall program with the HTTP filter and the real business rules, the
// service and libclamav, in a fresh installation in the test's machine root:
// a clean file passes byte-exact, the EICAR file is replaced by the infected
// page, and without the service the connection is relayed unchanged.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "HttpPeers.h"
#include "SystemInstall.h"
#include "TestDatabases.h"
#include "TestRoot.h"

namespace {

using testsupport::RunCommand;

class HttpWithRules : public testsupport::PlatformTest {
protected:
    void SetUp() override
    {
        if (!testsupport::FileExists(testsupport::LibraryPath("libRulvane.so")))
            GTEST_SKIP() << "the business rules (libRulvane.so) are not built";
        if (!httppeers::HaveProgram("nginx") || !httppeers::HaveProgram("curl"))
            GTEST_SKIP() << "nginx or curl is missing (Debian packages nginx-light, curl)";
        endtoend::SystemInstall install(root_);
        ASSERT_TRUE(install.Install());
        std::string output;
        ASSERT_EQ(0, RunCommand("cd '" + testsupport::BuildDir() + "' && '" + testsupport::ProgramPath("platform") +
                                    "' regsvr lib/libRulvane.so lib/libubrahttp.so 2>&1",
                                &output))
            << output;
        www_ = root_ / "www";
        RunCommand("mkdir -p " + www_);
        std::string error;
        ASSERT_TRUE(nginx_.Start(root_ / "nginx", www_, &error)) << error;
        StartFirewall();
    }

    void TearDown() override
    {
        if (firewall_ > 0) {
            kill(firewall_, SIGTERM);
            waitpid(firewall_, nullptr, 0);
        }
        RunCommand("'" + testsupport::ProgramPath("platform") + "' sc stop ubrasvc >/dev/null 2>&1");
    }

    void StartFirewall()
    {
        int out[2];
        ASSERT_EQ(0, pipe(out));
        const std::string program = testsupport::ProgramPath("platform");
        const std::string ports = std::to_string(nginx_.Port());
        firewall_ = fork();
        if (firewall_ == 0) {
            dup2(out[1], 1);
            close(out[0]);
            execl(program.c_str(), program.c_str(), "firewall", "--socks", "127.0.0.1:0", "--http-ports", ports.c_str(),
                  "--filter", "{92065A6B-B546-453A-B6B2-43C3AE25A19C}", nullptr);
            _exit(127);
        }
        close(out[1]);
        std::string printed;
        char text[256];
        while (printed.find("ready") == std::string::npos) {
            pollfd readable{out[0], POLLIN, 0};
            ASSERT_EQ(1, poll(&readable, 1, 20000)) << "the firewall did not start: " << printed;
            const ssize_t n = read(out[0], text, sizeof text);
            ASSERT_GT(n, 0) << printed;
            printed.append(text, static_cast<size_t>(n));
        }
        close(out[0]);
        const size_t at = printed.find("socks 127.0.0.1:");
        ASSERT_NE(std::string::npos, at);
        socksPort_ = std::atoi(printed.c_str() + at + 16);
    }

    int Curl(const std::string& path, const std::string& to, std::string* output)
    {
        output->clear();
        return RunCommand("curl -sS --max-time 120 --socks5-hostname 127.0.0.1:" + std::to_string(socksPort_) + " -o " +
                              to + " http://localhost:" + std::to_string(nginx_.Port()) + path + " 2>&1",
                          output);
    }

    std::string www_;
    httppeers::Nginx nginx_;
    pid_t firewall_ = -1;
    int socksPort_ = 0;
};

TEST_F(HttpWithRules, CleanPassesInfectedIsReplacedAndWithoutTheServiceAllIsRelayed)
{
    httppeers::WriteRandom(www_ + "/clean.bin", 3u << 20, 9);
    testsupport::WriteFile(www_ + "/eicar.com", enginetest::EicarText());
    std::string output;
    ASSERT_EQ(0, Curl("/clean.bin", root_ / "clean", &output)) << output;
    EXPECT_TRUE(testsupport::ReadFile(root_ / "clean") == testsupport::ReadFile(www_ + "/clean.bin"));
    ASSERT_EQ(0, Curl("/eicar.com", root_ / "eicar", &output)) << output;
    const std::string page = testsupport::ReadFile(root_ / "eicar");
    EXPECT_EQ(std::string::npos, page.find("EICAR-STANDARD"));
    EXPECT_NE(std::string::npos, page.find("Test.EICAR")) << page;
    // The service stopped, and unable to start again (activation would start
    // it): the filter makes no rules object and relays unchanged.
    ASSERT_EQ(0, RunCommand("'" + testsupport::ProgramPath("platform") + "' sc stop ubrasvc 2>&1", &output)) << output;
    for (int i = 0; i < 1000; ++i) {
        RunCommand("'" + testsupport::ProgramPath("platform") + "' sc query ubrasvc 2>&1", &output);
        if (output.find("STATE : 1") != std::string::npos) break;
        usleep(10000);
    }
    endtoend::SystemInstall install(root_);
    ASSERT_EQ(0, rename(install.ServiceProgram().c_str(), (install.ServiceProgram() + ".gone").c_str()));
    ASSERT_EQ(0, Curl("/eicar.com?unscanned", root_ / "relayed", &output)) << output;
    EXPECT_EQ(enginetest::EicarText(), testsupport::ReadFile(root_ / "relayed"));
}

}  // namespace
