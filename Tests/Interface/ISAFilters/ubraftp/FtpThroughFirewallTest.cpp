// The FTP filter end to end: the deliverable loaded by its class into a
// firewall host of the test's own (transparent front), a scripted rules
// object registered in the process, pyftpdlib, and real clients (Python's
// ftplib, curl, lftp), passive and active, in a network namespace of the
// test's own whose connections to the server are redirected to the host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FtpFirewallFixture.h"

namespace {

using ftppeers::kDoneText;

constexpr const char* kInfectedText = "451 VRX Ftp filter aborting transfer of infected file";
constexpr const char* kUnknownText = "500 Command not understood (VRX Ftp filter)";
using ftptest::kMarker;

class FtpThroughFirewall : public ftptest::FtpFirewallTest {};

TEST_F(FtpThroughFirewall, DownloadsArriveByteExactPassiveAndActive)
{
    const size_t sizes[] = {0, 1, 8191, 8192, 8193, 5u << 20};
    for (size_t size : sizes) ftppeers::WriteRandom(www_ + "/f" + std::to_string(size), size, static_cast<unsigned>(size));
    Start();
    for (size_t size : sizes) {
        const std::string name = "f" + std::to_string(size);
        for (const std::string& mode : std::vector<std::string>{"passive", "active"}) {
            SCOPED_TRACE(name + " " + mode);
            std::string output;
            ASSERT_EQ(0, ftppeers::Ftplib(server_.Port(), "get " + mode + " " + name + " " + Temp("got"), &output));
            EXPECT_NE(std::string::npos, output.find(std::string("final ") + kDoneText)) << output;
            EXPECT_TRUE(SameFile(Temp("got"), www_ + "/" + name));
            // curl asks for EPSV or EPRT first, and falls back on the filter's 500.
            const std::string port = mode == "active" ? std::string("--ftp-port ") + ftppeers::kClientAddress : "";
            ASSERT_EQ(0, Curl(port + " -o " + Temp("curl") + " " + Url(name), &output)) << output;
            EXPECT_NE(std::string::npos, output.find(std::string("< ") + kUnknownText)) << output;
            EXPECT_NE(std::string::npos, output.find(mode == "active" ? "> PORT " : "> PASV")) << output;
            EXPECT_NE(std::string::npos, output.find(std::string("< ") + kDoneText)) << output;
            EXPECT_TRUE(SameFile(Temp("curl"), www_ + "/" + name));
        }
    }
    // lftp, one session for both modes.
    std::string output;
    ASSERT_EQ(0, Lftp("get f5242880 -o " + Temp("l1") + "; set ftp:passive-mode off; get f8193 -o " + Temp("l2"), &output))
        << output;
    EXPECT_TRUE(SameFile(Temp("l1"), www_ + "/f5242880"));
    EXPECT_TRUE(SameFile(Temp("l2"), www_ + "/f8193"));
    EXPECT_LE(2 * 5 * 2, rules_->factory->made.load()) << "every non-empty download went through the rules";
}

TEST_F(FtpThroughFirewall, AnInfectedDownloadIsAnsweredAndNoneOfItReachesTheClient)
{
    testsupport::WriteFile(www_ + "/bad.com", std::string("X5O!") + kMarker + "!$H+H*");
    Start();
    for (const std::string& mode : std::vector<std::string>{"passive", "active"}) {
        SCOPED_TRACE(mode);
        std::string output;
        ASSERT_EQ(0, ftppeers::Ftplib(server_.Port(), "get " + mode + " bad.com " + Temp("bad"), &output));
        EXPECT_NE(std::string::npos, output.find(std::string("error ") + kInfectedText)) << output;
        EXPECT_EQ("", testsupport::ReadFile(Temp("bad")));
        // curl knows the size from SIZE: the data connection's end without
        // the bytes fails the transfer before the reply is read.
        EXPECT_NE(0, Curl("-o " + Temp("curlbad") + " " + Url("bad.com"), &output));
        EXPECT_EQ(std::string::npos, testsupport::ReadFile(Temp("curlbad")).find(kMarker));
    }
}

TEST_F(FtpThroughFirewall, UploadsAreRelayedByteExact)
{
    Start();
    const size_t sizes[] = {0, 1, 3u << 20};
    for (size_t size : sizes) {
        const std::string local = Temp("up" + std::to_string(size));
        ftppeers::WriteRandom(local, size, static_cast<unsigned>(size) + 1);
        for (const std::string& mode : std::vector<std::string>{"passive", "active"}) {
            SCOPED_TRACE(std::to_string(size) + " " + mode);
            const std::string name = "stored-" + mode + std::to_string(size);
            std::string output;
            ASSERT_EQ(0, ftppeers::Ftplib(server_.Port(), "put " + mode + " " + local + " " + name, &output));
            EXPECT_NE(std::string::npos, output.find("final 226 UPLOAD scanned")) << output;
            EXPECT_TRUE(SameFile(www_ + "/" + name, local));
        }
    }
    // APPE, and curl's and lftp's uploads.
    std::string output;
    ASSERT_EQ(0, ftppeers::Ftplib(server_.Port(), "append " + Temp("up1") + " stored-passive1", &output));
    EXPECT_NE(std::string::npos, output.find("final 226 UPLOAD scanned")) << output;
    EXPECT_EQ(testsupport::ReadFile(Temp("up1")) + testsupport::ReadFile(Temp("up1")),
              testsupport::ReadFile(www_ + "/stored-passive1"));
    ASSERT_EQ(0, Curl("-T " + Temp("up3145728") + " " + Url("curl-up"), &output)) << output;
    EXPECT_TRUE(SameFile(www_ + "/curl-up", Temp("up3145728")));
    ASSERT_EQ(0, Lftp("put " + Temp("up3145728") + " -o lftp-up", &output)) << output;
    EXPECT_TRUE(SameFile(www_ + "/lftp-up", Temp("up3145728")));
    EXPECT_TRUE(rules_->factory->log.blocksIn.empty()) << "uploads are not scanned";
}

TEST_F(FtpThroughFirewall, AborDuringAndAfterATransfer)
{
    // A download the rules pass through: a client that stops reading holds
    // the server back, so the ABOR comes while the transfer runs.
    rules_->factory->script.skipType = true;
    ASSERT_EQ(0, testsupport::RunCommand("truncate -s 64M " + www_ + "/huge"));
    testsupport::WriteFile(www_ + "/small", "small file\n");
    Start();
    std::string output;
    ASSERT_EQ(0, ftppeers::Ftplib(server_.Port(), "abort huge", &output));
    EXPECT_NE(std::string::npos, output.find("read 65536")) << output;
    // The server's own replies: 426 for the cut transfer, 226 for ABOR.
    EXPECT_NE(std::string::npos, output.find("abort 426 ")) << output;
    EXPECT_NE(std::string::npos, output.find("second 226 ")) << output;
    EXPECT_NE(std::string::npos, output.find("noop 200 ")) << output;
    // After a transfer there is nothing to abort.
    ASSERT_EQ(0, ftppeers::Ftplib(server_.Port(), "abortafter small", &output));
    EXPECT_NE(std::string::npos, output.find(std::string("final ") + kDoneText)) << output;
    EXPECT_NE(std::string::npos, output.find("abort 225 ")) << output;
    EXPECT_NE(std::string::npos, output.find("noop 200 ")) << output;
}

TEST_F(FtpThroughFirewall, FeatAndEpsvAreAnsweredByTheFilterAndThirdAddressesRefused)
{
    Start();
    std::string output;
    ASSERT_EQ(0, ftppeers::Ftplib(server_.Port(), "feat", &output));
    EXPECT_NE(std::string::npos, output.find(std::string("error ") + kUnknownText)) << output;
    EXPECT_NE(std::string::npos, output.find("noop 200 ")) << output;
    // A PORT toward another host, or toward a service port of the client, is
    // refused like an unknown command; the connection stays.
    for (const std::string& numbers : std::vector<std::string>{"127,0,0,9,4,1", "127,0,0,5,0,25"}) {
        SCOPED_TRACE(numbers);
        ASSERT_EQ(0, ftppeers::Ftplib(server_.Port(), "port " + numbers, &output));
        EXPECT_NE(std::string::npos, output.find(std::string("error ") + kUnknownText)) << output;
        EXPECT_NE(std::string::npos, output.find("noop 200 ")) << output;
    }
}

TEST_F(FtpThroughFirewall, A227NamingAnotherHostEndsTheSession)
{
    testsupport::WriteFile(www_ + "/small", "small file\n");
    Start("127.0.0.9");
    std::string output;
    ASSERT_EQ(0, ftppeers::Ftplib(server_.Port(), "get passive small " + Temp("got"), &output));
    EXPECT_NE(std::string::npos, output.find("closed ")) << output;
    EXPECT_EQ(std::string::npos, output.find("final ")) << output;
}

TEST_F(FtpThroughFirewall, WithoutTheRulesDownloadsPassUnscanned)
{
    rules_->factory->refuse = true;
    ftppeers::WriteRandom(www_ + "/f", 300000, 4);
    testsupport::WriteFile(www_ + "/bad.com", std::string("X5O!") + kMarker);
    Start();
    for (const std::string& name : std::vector<std::string>{"f", "bad.com"}) {
        std::string output;
        ASSERT_EQ(0, ftppeers::Ftplib(server_.Port(), "get passive " + name + " " + Temp("got"), &output));
        EXPECT_NE(std::string::npos, output.find(std::string("final ") + kDoneText)) << output;
        EXPECT_TRUE(SameFile(Temp("got"), www_ + "/" + name));
    }
    EXPECT_EQ(0, rules_->factory->made.load());
}

}  // namespace
