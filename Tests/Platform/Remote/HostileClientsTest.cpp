// Calls between processes against hostile local clients: a helper that
// speaks the frames by hand (hostile_client.py), run as an account of the
// test's own where the attack is another account's, and as a second process
// of the test's account where the attack needs an admitted caller. Each case
// fails without the defence it names.
#include <gtest/gtest.h>

#include <dirent.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <thread>

#include "ChildProcess.h"
#include "Platform/Remote/Remote.h"
#include "RemoteServerFixture.h"
#include "WaitUntil.h"

using namespace remotetest;
using endtoend::ChildProcess;

namespace {

// An account made for one test and removed after it (unique per process).
class OtherAccount {
public:
    OtherAccount()
    {
        static std::atomic<int> made{0};
        name_ = "ubrah" + std::to_string(getpid()) + "x" + std::to_string(made++);
        if (testsupport::RunCommand("useradd --system --no-create-home --home-dir /nonexistent --shell "
                                    "/usr/sbin/nologin " + name_ + " >/dev/null 2>&1") != 0)
            return;
        if (const passwd* entry = getpwnam(name_.c_str())) {
            uid_ = entry->pw_uid;
            gid_ = entry->pw_gid;
            made_ = true;
        }
    }
    ~OtherAccount()
    {
        if (!name_.empty()) testsupport::RunCommand("userdel " + name_ + " >/dev/null 2>&1");
    }
    bool made() const { return made_; }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }

private:
    std::string name_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    bool made_ = false;
};

size_t DescriptorCount(pid_t pid)
{
    size_t count = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        ++count;
    return count;
}

class HostileClientsTest : public RemoteServerTest {
protected:
    void SetUp() override
    {
        RemoteServerTest::SetUp();
        // Other accounts must reach the endpoints (a temporary root is 0700).
        ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);
        script_ = root_ / "hostile_client.py";
        testsupport::WriteFile(script_,
                               testsupport::ReadFile(testsupport::SourceDir() + "/Tests/Platform/Remote/hostile_client.py"));
        ASSERT_EQ(chmod(script_.c_str(), 0644), 0);
    }

    // The helper, as `account` when given, else as this test's account.
    std::unique_ptr<ChildProcess> hostile(const OtherAccount* account, const std::vector<std::string>& arguments)
    {
        auto child = std::make_unique<ChildProcess>();
        std::vector<std::string> words;
        std::string program = "/usr/bin/python3";
        if (account) {
            program = "/usr/bin/setpriv";
            words = {"--reuid=" + std::to_string(account->uid()), "--regid=" + std::to_string(account->gid()),
                     "--clear-groups", "/usr/bin/python3"};
        }
        words.push_back(script_);
        words.insert(words.end(), arguments.begin(), arguments.end());
        EXPECT_TRUE(child->Start(program, words));
        return child;
    }

    std::string script_;
};

TEST_F(HostileClientsTest, PlantedClassFileAndFakeEndpointAreRefusedAndTheRealServerIsReached)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make another account";
    OtherAccount other;
    ASSERT_TRUE(other.made());
    // The real server ran once: every folder of the machine root exists.
    IScannerMgr* first = activate();
    ASSERT_NE(first, nullptr);
    first->Release();
    ASSERT_TRUE(ProcessEnds(serverPid(), kWaitMs));

    // No folder under the machine root takes a file from the other account.
    auto plant = hostile(&other, {"plant", root_.path()});
    ASSERT_TRUE(plant->Finish(kWaitMs));
    EXPECT_EQ(plant->ExitCode(), 0) << plant->Output();

    // A publication naming the other account's socket, as a layout that let
    // anyone write there allowed: the client must not send it a byte.
    const std::string fakeFolder = root_ / "fake";
    ASSERT_EQ(mkdir(fakeFolder.c_str(), 0755), 0);
    ASSERT_EQ(chown(fakeFolder.c_str(), other.uid(), other.gid()), 0);
    const std::string counted = fakeFolder + "/received";
    auto fake = hostile(&other, {"listen", fakeFolder + "/socket", counted});
    ASSERT_TRUE(fake->WaitForLine("ready", kWaitMs)) << fake->Output();
    const std::string claimed = accountFolder() + "/999999.0123456789abcdef";
    ASSERT_EQ(symlink((fakeFolder + "/socket").c_str(), claimed.c_str()), 0);
    testsupport::WriteFile(classFile(), claimed);

    IScannerMgr* scanner = activate();
    ASSERT_NE(scanner, nullptr);
    ULONG viruses = 0, year = 0, month = 0, day = 0;
    EXPECT_EQ(scanner->getBasesInfo(&viruses, &year, &month, &day), S_OK);
    EXPECT_EQ(viruses, 4242u);  // the real server answered
    EXPECT_EQ(testsupport::ReadFile(classFile()).find(fakeFolder), std::string::npos);
    EXPECT_TRUE(eventLogged(10030));
    fake->WriteLine("done");
    ASSERT_TRUE(fake->Finish(kWaitMs));
    if (testsupport::FileExists(counted)) {
        EXPECT_EQ(testsupport::ReadFile(counted), "0");
    }
    scanner->Release();
    EXPECT_TRUE(ProcessEnds(serverPid(), kWaitMs));
}

TEST_F(HostileClientsTest, CallerOfAnotherAccountIsRefusedBeforeAnyFrameIsRead)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make another account";
    OtherAccount other;
    ASSERT_TRUE(other.made());
    IScannerMgr* scanner = activate();
    ASSERT_NE(scanner, nullptr);
    // Each connection claims the largest frame; refused at accept, none is read.
    auto frames = hostile(&other, {"frames", classEndpoint(), "50", "16777280", "65536",
                                   std::to_string(serverPid()), "32"});
    ASSERT_TRUE(frames->WaitForLine("open", kWaitMs)) << frames->Output();
    EXPECT_TRUE(eventLogged(10016));
    ScannerStatusT status = sstatusUnknown;
    EXPECT_EQ(scanner->getStatus(&status), S_OK);
    frames->WriteLine("done");
    EXPECT_TRUE(frames->Finish(kWaitMs));
    scanner->Release();
    EXPECT_TRUE(ProcessEnds(serverPid(), kWaitMs));
}

TEST_F(HostileClientsTest, ConnectionsClaimingTheLargestFrameHoldOnlyWhatTheySent)
{
    IScannerMgr* scanner = activate();
    ASSERT_NE(scanner, nullptr);
    // 300 admitted connections, each announcing a 16 MiB frame and sending
    // 4 KiB of it: the server's memory must not follow the claims.
    auto frames = hostile(nullptr, {"frames", classEndpoint(), "300", "16777280", "4096",
                                    std::to_string(serverPid()), "96"});
    ASSERT_TRUE(frames->WaitForLine("open", kWaitMs)) << frames->Output();
    EXPECT_EQ(frames->Output().find("over"), std::string::npos) << frames->Output();
    ScannerStatusT status = sstatusUnknown;
    EXPECT_EQ(scanner->getStatus(&status), S_OK);
    frames->WriteLine("done");
    EXPECT_TRUE(frames->Finish(kWaitMs));
    scanner->Release();
    EXPECT_TRUE(ProcessEnds(serverPid(), kWaitMs));
}

TEST_F(HostileClientsTest, ServerThatEndsWhileConnectionsKeepComingEndsCleanly)
{
    IScannerMgr* scanner = activate();
    ASSERT_NE(scanner, nullptr);
    // The endpoint admits what it accepts by the process's access list, on its
    // own thread, also while the process ends: the list must outlive the end.
    auto churn = hostile(nullptr, {"churn", classEndpoint(), "20"});
    ASSERT_TRUE(churn->WaitForLine("churning", kWaitMs)) << churn->Output();
    scanner->Release();
    EXPECT_TRUE(ProcessEnds(serverPid(), kWaitMs));
    EXPECT_TRUE(churn->Finish(kWaitMs));
    // A memory fault at the end is reported there by the sanitizer's build.
    const std::string log = testsupport::ReadFile(accountFolder() + "/servers.log");
    EXPECT_EQ(log.find("ERROR:"), std::string::npos) << log;
}

TEST_F(HostileClientsTest, ConnectionThatSendsWithoutReadingStallsOnlyItself)
{
    IScannerMgr* scanner = activate();
    ASSERT_NE(scanner, nullptr);
    auto flood = hostile(nullptr, {"flood", classEndpoint(), "200000"});
    // The server stops reading it once its share of calls is running.
    ASSERT_TRUE(flood->WaitForLine("stalled", kWaitMs)) << flood->Output();

    // Meanwhile another client's calls complete.
    constexpr int kCalls = 200;
    std::mutex lock;
    std::condition_variable progressed;
    int done = 0;
    std::thread caller([&] {
        for (int i = 0; i < kCalls; ++i) {
            ScannerStatusT status = sstatusUnknown;
            const HRESULT hr = scanner->getStatus(&status);
            std::lock_guard<std::mutex> guard(lock);
            done += hr == S_OK ? 1 : 0;
            progressed.notify_all();
        }
    });
    {
        std::unique_lock<std::mutex> guard(lock);
        EXPECT_TRUE(progressed.wait_for(guard, std::chrono::milliseconds(kWaitMs), [&] { return done == kCalls; }))
            << done << " of " << kCalls << " calls completed";
    }
    // Ending the flood frees whatever it held, also calls stuck behind it.
    flood->WriteLine("done");
    EXPECT_TRUE(flood->Finish(kWaitMs));
    caller.join();
    EXPECT_EQ(done, kCalls);
    scanner->Release();
    EXPECT_TRUE(ProcessEnds(serverPid(), kWaitMs));
}

TEST_F(HostileClientsTest, ReleaseFromAnotherConnectionLeavesOurReferences)
{
    IScannerMgr* scanner = activate();
    ASSERT_NE(scanner, nullptr);
    // Object numbers are small and guessable: another process asks to drop
    // a thousand references of each of the first twenty.
    auto release = hostile(nullptr, {"release", classEndpoint(), "1", "20", "1000"});
    ASSERT_TRUE(release->Finish(kWaitMs));
    EXPECT_EQ(release->ExitCode(), 0) << release->Output();
    ScannerStatusT status = sstatusUnknown;
    EXPECT_EQ(scanner->getStatus(&status), S_OK);
    scanner->Release();
    EXPECT_TRUE(ProcessEnds(serverPid(), kWaitMs));
}

TEST_F(HostileClientsTest, ClientsKilledWhileHoldingProxiesLeaveNoDescriptorBehind)
{
    // One scanner for all, as the real one: it keeps the dead clients' sinks.
    registerServer(CLSID_FakeScanner, "--shared --pid " + pidFile_);
    IScannerMgr* scanner = activate();
    ASSERT_NE(scanner, nullptr);
    const pid_t server = serverPid();
    const size_t before = DescriptorCount(server);
    {
        // Each registers a sink, which the server keeps, and is then killed.
        std::vector<std::unique_ptr<ChildProcess>> clients;
        for (int i = 0; i < 30; ++i) {
            clients.push_back(std::make_unique<ChildProcess>());
            ASSERT_TRUE(clients.back()->Start(testsupport::HelperPath("remote_test_client"), {"--wait"}));
        }
        for (auto& client : clients) ASSERT_TRUE(client->WaitForLine("held", kWaitMs)) << client->Output();
        EXPECT_GE(DescriptorCount(server), before + 30);
    }  // killed here
    EXPECT_TRUE(testsupport::WaitUntil([&] { return DescriptorCount(server) <= before; }, kWait))
        << DescriptorCount(server) << " descriptors, " << before << " before";
    ScannerStatusT status = sstatusUnknown;
    EXPECT_EQ(scanner->getStatus(&status), S_OK);
    scanner->Release();
}

TEST_F(HostileClientsTest, EventLogFloodOfRefusedCallersStaysBounded)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make another account";
    OtherAccount other;
    ASSERT_TRUE(other.made());
    const DWORD maxBytes = 64 * 1024;
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application",
                              u"MaxSize", REG_DWORD, &maxBytes, sizeof maxBytes),
              ERROR_SUCCESS);
    IScannerMgr* scanner = activate();
    ASSERT_NE(scanner, nullptr);
    auto knock = hostile(&other, {"knock", classEndpoint(), "1000"});
    ASSERT_TRUE(knock->Finish(60000)) << knock->Output();
    std::vector<platform::EventRecord> records;
    platform::ReadEventLog("Application", records);
    size_t refusals = 0;
    for (const auto& record : records) refusals += record.eventId == 10016 ? 1 : 0;
    // One record, and the ones after it only every ten seconds.
    EXPECT_GE(refusals, 1u);
    EXPECT_LE(refusals, 10u);
    EXPECT_LE(std::filesystem::file_size(platform::EventLogPath("Application")), maxBytes);
    scanner->Release();
    EXPECT_TRUE(ProcessEnds(serverPid(), kWaitMs));
}

TEST_F(HostileClientsTest, DescriptorFloodLeavesCallsAndTheStopControlAnswered)
{
    // The server as a service, so that the stop control must get through.
    const std::string name = "remotetest" + std::to_string(getpid());
    const std::string sc = "'" + testsupport::ProgramPath("platform") + "' sc ";
    std::string output;
    ASSERT_EQ(testsupport::RunCommand(sc + "create " + name + " binPath= '\"" +
                                          testsupport::HelperPath("remote_test_server") +
                                          "\" --service --shared --pid " + pidFile_ + "'",
                                      &output, true),
              0)
        << output;
    ASSERT_EQ(testsupport::RunCommand(sc + "start " + name, &output, true), 0) << output;
    ASSERT_TRUE(testsupport::WaitUntil([&] { return testsupport::FileExists(classFile()); }, kWait));
    IScannerMgr* scanner = activate();
    ASSERT_NE(scanner, nullptr);
    const pid_t server = serverPid();
    ScannerStatusT status = sstatusUnknown;
    ASSERT_EQ(scanner->getStatus(&status), S_OK);  // a server in use
    const rlimit few{64, 64};
    ASSERT_EQ(prlimit(server, RLIMIT_NOFILE, &few, nullptr), 0);

    // Far more connections than the server has descriptors for.
    auto flood = hostile(nullptr, {"hold", classEndpoint(), "300"});
    ASSERT_TRUE(flood->WaitForLine("held", 60000)) << flood->Output();
    // The server takes them as fast as it can until it has no descriptor left.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return DescriptorCount(server) >= 60; }, kWait))
        << DescriptorCount(server) << " descriptors; " << flood->Output();
    EXPECT_EQ(scanner->getStatus(&status), S_OK);
    EXPECT_EQ(testsupport::RunCommand(sc + "stop " + name, &output, true), 0) << output;
    EXPECT_TRUE(ProcessEnds(server, kWaitMs));
    flood->WriteLine("done");
    EXPECT_TRUE(flood->Finish(kWaitMs));
    scanner->Release();
    testsupport::RunCommand(sc + "delete " + name, &output, true);
}

}  // namespace
