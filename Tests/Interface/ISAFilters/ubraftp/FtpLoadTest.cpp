// A bounded load through the firewall host and the FTP filter: a hundred
// downloads at once, passive and active, each through the scripted rules and
// checked byte for byte by its client; afterwards the host holds nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FtpFirewallFixture.h"

namespace {

constexpr int kDownloads = 100;
constexpr int kTimeLimitMs = 120000;

class FtpLoad : public ftptest::FtpFirewallTest {};

TEST_F(FtpLoad, AHundredConcurrentDownloadsArriveWhole)
{
    ftppeers::WriteRandom(www_ + "/load", 1u << 20, 77);
    const std::string digest = ftppeers::Sha256(www_ + "/load");
    ASSERT_EQ(64u, digest.size());
    Start();
    for (const std::string& mode : std::vector<std::string>{"passive", "active"}) {
        SCOPED_TRACE(mode);
        const int before = rules_->factory->made.load();
        std::string output;
        EXPECT_EQ(0, ftppeers::Ftplib(server_.Port(),
                                      "load " + std::to_string(kDownloads) + " " + mode + " load " + digest, &output,
                                      kTimeLimitMs));
        EXPECT_NE(std::string::npos, output.find("ok " + std::to_string(kDownloads))) << output;
        EXPECT_EQ(kDownloads, rules_->factory->made.load() - before) << "each went through the rules";
    }
}

}  // namespace
