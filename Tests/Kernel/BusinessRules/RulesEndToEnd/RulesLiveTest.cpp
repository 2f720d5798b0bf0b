// The HTTP rules with real peers: curl fetches from Python's HTTP server
// (HTTP/1.1, kept alive) through a relay on loopback that plays the filter
// with real sockets, the rules object from the module, and the real service
// with libclamav.
#include <gtest/gtest.h>

#include <filesystem>

#include "ChildProcess.h"
#include "HttpResponses.h"
#include "LiveRelay.h"
#include "RulesSystem.h"
#include "TestDatabases.h"

namespace {

using namespace rulestest;

bool HaveProgram(const std::string& name) { return testsupport::RunCommand("command -v " + name + " >/dev/null 2>&1") == 0; }

std::string Python() { return testsupport::FileExists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

class RulesWithRealPeers : public RulesSystem {
protected:
    void SetUp() override
    {
        RulesSystem::SetUp();
        if (HasFatalFailure()) return;
        if (!HaveProgram("curl") || !HaveProgram(Python())) GTEST_SKIP() << "curl or python3 is missing";
        www_ = root_ / "www";
        std::filesystem::create_directories(www_);
        ASSERT_TRUE(origin_.Start(Python(), {"-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", www_,
                                             "--protocol", "HTTP/1.1"}));
        ASSERT_TRUE(origin_.WaitForLine("Serving HTTP on", 10000)) << origin_.Output();
        const std::string& output = origin_.Output();
        const size_t port = output.find(" port ");
        ASSERT_NE(port, std::string::npos) << output;
        originPort_ = std::stoi(output.substr(port + 6));
        WaitServiceReady();
        relay_ = std::make_unique<LiveRelay>(originPort_);
    }
    void TearDown() override
    {
        relay_.reset();
        RulesSystem::TearDown();
    }
    std::string Url(const std::string& name) const
    {
        return "http://127.0.0.1:" + std::to_string(relay_->Port()) + "/" + name;
    }
    // Runs curl; its output (with -w) in `report`.
    int Curl(const std::string& arguments, std::string* report)
    {
        return testsupport::RunCommand("curl -sS --max-time 60 " + arguments, report, true);
    }

    std::string www_;
    endtoend::ChildProcess origin_;
    int originPort_ = 0;
    std::unique_ptr<LiveRelay> relay_;
};

TEST_F(RulesWithRealPeers, CurlGetsCleanFilesWholeOnOneConnectionAndThePageForEicar)
{
    const std::string big = CleanBody(3u << 20, 11), small = CleanBody(1000, 12);
    testsupport::WriteFile(www_ + "/big.bin", big);
    testsupport::WriteFile(www_ + "/small.txt", small);
    testsupport::WriteFile(www_ + "/eicar.com", enginetest::EicarText());
    const std::string out = root_ / "out";
    std::string report;
    // Two files on one kept-alive connection: the second one needs no new connect.
    ASSERT_EQ(Curl("-o " + out + "-1 -w '%{http_code} %{num_connects}\\n' " + Url("big.bin") + " -o " + out +
                       "-2 -w '%{http_code} %{num_connects}\\n' " + Url("small.txt"),
                   &report),
              0)
        << report;
    EXPECT_EQ(report, "200 1\n200 0\n");
    EXPECT_EQ(Sha256(testsupport::ReadFile(out + "-1")), Sha256(big));
    EXPECT_TRUE(testsupport::ReadFile(out + "-2") == small);

    std::string eicar;
    ASSERT_EQ(Curl("-o " + out + "-3 -w '%{http_code}' " + Url("eicar.com"), &eicar), 0) << eicar;
    EXPECT_EQ(eicar, "200");
    const std::string page = testsupport::ReadFile(out + "-3");
    EXPECT_NE(page.find("Test.EICAR"), std::string::npos) << page;
    EXPECT_EQ(page.find("EICAR-STANDARD"), std::string::npos);

    // Both connections ended gracefully once their last response was out.
    relay_->Stop();
    EXPECT_EQ(relay_->Endings(), (std::vector<std::string>{"graceful", "graceful"}));
    EXPECT_EQ(StoreObjects(), 0u);
}

}  // namespace
