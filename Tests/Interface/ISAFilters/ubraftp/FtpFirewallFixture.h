// A firewall host of the test's own with the FTP filter loaded by its class
// (transparent front), a scripted rules object registered in the process,
// and pyftpdlib, in a network namespace of the test's own whose connections
// to the server are redirected to the host.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <iostream>
#include <memory>
#include <string>

#include "Fakes/FakeRulvane.h"
#include "FtpPeers.h"
#include "Interfaces/FtpFilter.h"
#include "Platform/Fwx/FirewallCore.h"
#include "Platform/Fwx/FwxLive.h"
#include "TestRoot.h"

namespace ftptest {

// A marker that the scripted rules take for an infection.
constexpr const char* kMarker = "INFECTED-BY-THE-TEST";

// SetUp prepares the namespace, the rules and an empty folder; the test writes its files to www_
// and then calls Start. TearDown also runs after a skip or a failed SetUp, so it has to cope with
// members that were never filled.
class FtpFirewallTest : public testsupport::PlatformTest {
protected:
    void SetUp() override
    {
        // Comes first because unshare moves only the calling thread. Threads and processes started
        // afterwards inherit the new namespace; those started earlier would stay in the old one.
        const std::string missing = ftppeers::EnterNamespace();
        if (!missing.empty()) GTEST_SKIP() << missing;
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        // Keeps CoUninitialize paired: after a skip above, TearDown must not call it.
        comInitialized_ = true;
        std::string output;
        // The host finds the filter by its class id, so the library has to be registered before
        // Start.
        ASSERT_EQ(0, testsupport::RunCommand(testsupport::ProgramPath("platform") + " regsvr " +
                                                 testsupport::LibraryPath("libubraftp.so") + " 2>&1",
                                             &output))
            << output;
        rules_ = std::make_unique<fakes::RegisteredFtpRules>();
        // As the real rules with a clean verdict, unless the marker is in the file.
        rules_->factory->script.verdictOnComplete = true;
        rules_->factory->script.infectedMarker = kMarker;
        www_ = root_ / "www";
        testsupport::RunCommand("mkdir -p " + www_);
    }

    void Start(const std::string& masquerade = {})
    {
        std::string error;
        // The order follows the ports: the host's settings need the server's port, and the
        // redirect needs the host's.
        ASSERT_TRUE(server_.Start(www_, &error, masquerade)) << error;
        fwx::FirewallSettings settings;
        sockaddr_in front{};
        front.sin_family = AF_INET;
        front.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The front's port is left at 0, so the system picks a free one. The real number is read
        // back from Fronts() below.
        settings.transparent = front;
        settings.ftpPorts = {static_cast<uint16_t>(server_.Port())};
        settings.filters = {CLSID_FtpFilter};
        settings.threads = 8;
        host_ = std::make_unique<fwx::FirewallCore>(settings);
        ASSERT_EQ(S_OK, host_->Start(&error)) << error;
        int port = 0;
        for (const auto& [name, address] : host_->Fronts())
            if (name == "transparent") port = ntohs(address.sin_port);
        ASSERT_NE(0, port);
        const std::string refused = ftppeers::Redirect(port);
        if (!refused.empty()) GTEST_SKIP() << refused;
    }

    void TearDown() override
    {
        if (HasFailure()) {
            std::string log;
            testsupport::RunCommand(testsupport::ProgramPath("platform") + " eventlog Application 2>&1", &log);
            std::cerr << "the filter's records:\n" << log;
        }
        // The host stops and goes before the rules object is withdrawn, so no running connection
        // loses its rules.
        if (host_) host_->Stop();
        host_.reset();
        rules_.reset();
        if (comInitialized_) {
            // Gives COM the chance to unload the filter's library while it is still initialized.
            CoFreeUnusedLibraries();
            CoUninitialize();
            const fwx::LiveCounts& live = fwx::Live();
            // One comparison covers all six counts; a failure tells that something is left, not
            // which kind.
            EXPECT_EQ(0, live.buffers + live.sockets + live.overlapped + live.connections + live.sessions + live.actions);
        }
    }

    // Names the server itself, not the front. The redirect brings the connection to the host.
    std::string Url(const std::string& name)
    {
        return std::string("ftp://") + ftppeers::kServerAddress + ":" + std::to_string(server_.Port()) + "/" + name;
    }
    // The redirect matches source addresses, so --interface is essential: from another address
    // curl would reach the server directly, past the filter.
    int Curl(const std::string& arguments, std::string* output)
    {
        return ftppeers::Run(std::string("curl -sS -v --max-time 60 --interface ") + ftppeers::kClientAddress + " " +
                                 arguments + " 2>&1",
                             output);
    }
    // The commands stand inside single quotes and must contain none. With cmd:fail-exit the first
    // failing command ends lftp with an error code.
    int Lftp(const std::string& commands, std::string* output)
    {
        return ftppeers::Run(std::string("lftp -c 'set net:socket-bind-ipv4 ") + ftppeers::kClientAddress +
                                 "; set net:max-retries 1; set net:timeout 30; set cmd:fail-exit yes; open -u "
                                 "anonymous,x " + Url("") + "; " + commands + "' 2>&1",
                             output);
    }
    std::string Temp(const std::string& name) { return root_ / name; }
    bool SameFile(const std::string& a, const std::string& b)
    {
        // The first file must exist, so a download that never arrived does not pass as an empty
        // one.
        return testsupport::FileExists(a) && testsupport::ReadFile(a) == testsupport::ReadFile(b);
    }

    bool comInitialized_ = false;
    std::string www_;
    std::unique_ptr<fakes::RegisteredFtpRules> rules_;
    ftppeers::FtpServer server_;
    std::unique_ptr<fwx::FirewallCore> host_;
};

}  // namespace ftptest
