// The firewall program with the FTP filter and the real business rules, the
// service and libclamav, in a fresh installation in the test's machine root
// and a network namespace of the test's own: clean downloads arrive
// byte-exact with the filter's 226, the EICAR file (alone or in a zip) gets
// the filter's 451 and none of its bytes, and without the service every
// transfer passes unscanned.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Common/Codes/ResultCodes.h"
#include "FtpPeers.h"
#include "Interfaces/Scanner.h"
#include "Interfaces/Watchdog.h"
#include "Platform/Windows.h"
#include "SystemInstall.h"
#include "TestDatabases.h"
#include "TestRoot.h"

namespace {

using ftppeers::kDoneText;
using testsupport::RunCommand;

constexpr const char* kInfectedText = "451 VRX Ftp filter aborting transfer of infected file";

class FtpWithRules : public testsupport::PlatformTest {
protected:
    void SetUp() override
    {
        if (!testsupport::FileExists(testsupport::LibraryPath("libRulvane.so")))
            GTEST_SKIP() << "the business rules (libRulvane.so) are not built";
        endtoend::SystemInstall install(root_);
        ASSERT_TRUE(install.Install());
        std::string output;
        ASSERT_EQ(0, RunCommand("cd '" + testsupport::BuildDir() + "' && '" + testsupport::ProgramPath("platform") +
                                    "' regsvr lib/libRulvane.so lib/libubraftp.so 2>&1",
                                &output))
            << output;
        // Every process of the test, the service's too, starts inside.
        const std::string missing = ftppeers::EnterNamespace();
        if (!missing.empty()) GTEST_SKIP() << missing;
        WaitServiceReady();
        www_ = root_ / "www";
        RunCommand("mkdir -p " + www_);
        std::string error;
        ASSERT_TRUE(server_.Start(www_, &error)) << error;
        StartFirewall();
    }

    void TearDown() override
    {
        firewall_.reset();
        RunCommand("'" + testsupport::ProgramPath("platform") + "' sc stop ubrasvc >/dev/null 2>&1");
    }

    // The first activation of the watchdog starts the service. Its scanner
    // has no event to wait on from outside: until its start-up ends it
    // answers not ready, and a rules object made before gets no scanner (the
    // transfer would pass unscanned). Asked again at short intervals, within
    // the bound.
    void WaitServiceReady()
    {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        {
            CComPtr<IWatchdog> watchdog;
            ASSERT_EQ(S_OK, watchdog.CoCreateInstance(CLSID_Watchdog, nullptr, CLSCTX_LOCAL_SERVER));
            CComPtr<IScannerMgr> scanner;
            ASSERT_EQ(S_OK, watchdog->requestScannerMgr(&scanner));
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            HRESULT hr = scanner->isReady();
            while (hr == SCAN_E_NOTREADY && std::chrono::steady_clock::now() < until) {
                Sleep(20);
                hr = scanner->isReady();
            }
            ASSERT_EQ(S_OK, hr);
        }
        CoUninitialize();
    }

    void StartFirewall()
    {
        firewall_ = std::make_unique<endtoend::ChildProcess>();
        ASSERT_TRUE(firewall_->Start(testsupport::ProgramPath("platform"),
                                     {"firewall", "--socks", "off", "--transparent", "127.0.0.1:0", "--ftp-ports",
                                      std::to_string(server_.Port()), "--filter",
                                      "{ADF18C8B-6616-47CF-AD51-50ECBB9BB6AD}"}));
        ASSERT_TRUE(firewall_->WaitForLine("ready", 20000)) << "the firewall did not start: " << firewall_->Output();
        const std::string& printed = firewall_->Output();
        const size_t at = printed.find("transparent 127.0.0.1:");
        ASSERT_NE(std::string::npos, at) << printed;
        const std::string refused = ftppeers::Redirect(std::atoi(printed.c_str() + at + 22));
        if (!refused.empty()) GTEST_SKIP() << refused;
    }

    // A download by ftplib into `to`; its output.
    std::string Get(const std::string& mode, const std::string& name, const std::string& to)
    {
        std::string output;
        EXPECT_EQ(0, ftppeers::Ftplib(server_.Port(), "get " + mode + " " + name + " " + to, &output)) << output;
        return output;
    }

    std::string www_;
    ftppeers::FtpServer server_;
    std::unique_ptr<endtoend::ChildProcess> firewall_;
};

TEST_F(FtpWithRules, CleanPassesInfectedIsRefusedAndWithoutTheServiceAllPasses)
{
    const size_t sizes[] = {0, 1, 8191, 8192, 8193, 5u << 20};
    for (size_t size : sizes) ftppeers::WriteRandom(www_ + "/f" + std::to_string(size), size, static_cast<unsigned>(size));
    testsupport::WriteFile(www_ + "/eicar.com", enginetest::EicarText());
    ASSERT_TRUE(enginetest::MakeZip(root_.path(), "eicar.com", enginetest::EicarText(), www_ + "/eicar.zip"));
    const std::string got = root_ / "got";
    for (const std::string& mode : std::vector<std::string>{"passive", "active"}) {
        for (size_t size : sizes) {
            const std::string name = "f" + std::to_string(size);
            SCOPED_TRACE(mode + " " + name);
            const std::string output = Get(mode, name, got);
            EXPECT_NE(std::string::npos, output.find(std::string("final ") + kDoneText)) << output;
            EXPECT_TRUE(testsupport::ReadFile(got) == testsupport::ReadFile(www_ + "/" + name));
        }
        for (const std::string& name : std::vector<std::string>{"eicar.com", "eicar.zip"}) {
            SCOPED_TRACE(mode + " " + name);
            const std::string output = Get(mode, name, got);
            EXPECT_NE(std::string::npos, output.find(std::string("error ") + kInfectedText)) << output;
            EXPECT_EQ("", testsupport::ReadFile(got)) << "none of its bytes reach the client";
        }
    }
    // The service stopped, and unable to start again (activation would start
    // it): the filter makes no rules object and lets the transfer pass.
    std::string output;
    ASSERT_EQ(0, RunCommand("'" + testsupport::ProgramPath("platform") + "' sc stop ubrasvc 2>&1", &output)) << output;
    for (int i = 0; i < 1000; ++i) {
        RunCommand("'" + testsupport::ProgramPath("platform") + "' sc query ubrasvc 2>&1", &output);
        if (output.find("STATE : 1") != std::string::npos) break;
        Sleep(10);
    }
    endtoend::SystemInstall install(root_);
    ASSERT_EQ(0, rename(install.ServiceProgram().c_str(), (install.ServiceProgram() + ".gone").c_str()));
    for (const std::string& mode : std::vector<std::string>{"passive", "active"}) {
        SCOPED_TRACE(mode);
        output = Get(mode, "eicar.com", got);
        EXPECT_NE(std::string::npos, output.find(std::string("final ") + kDoneText)) << output;
        EXPECT_EQ(enginetest::EicarText(), testsupport::ReadFile(got));
    }
}

}  // namespace
