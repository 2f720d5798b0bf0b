// An account's endpoint folder holds the endpoints of processes that are
// there: a server that exits takes its endpoint with it, one that was killed
// leaves it to the next process that makes its own, and names that are not
// surely dead endpoints stay. A machine root too long for socket paths works
// up to its last byte and is refused, with a record, one byte after.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "Platform/Log/EventLog.h"
#include "Platform/Remote/Endpoint.h"
#include "RemoteServerFixture.h"

using namespace remotetest;

namespace {

namespace fs = std::filesystem;

// A socket file at `path` that nobody listens on any more, as a killed
// process leaves it.
bool LeaveSocket(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) close(fd);
    return bound;
}

// The pid of a process that has ended and been reaped.
pid_t EndedProcess()
{
    const pid_t child = fork();
    if (child == 0) _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    return child;
}

class EndpointHousekeepingTest : public RemoteServerTest {
protected:
    std::string endpointOf(pid_t pid, const char* tag = "0123456789abcdef")
    {
        return accountFolder() + "/" + std::to_string(pid) + "." + tag;
    }
    bool exists(const std::string& path)
    {
        std::error_code error;
        return fs::symlink_status(path, error).type() != fs::file_type::not_found;
    }
};

TEST_F(EndpointHousekeepingTest, EndpointsGoWithTheirProcessOrWithTheNextProcessThatMakesOne)
{
    // The test's own endpoint makes the account's folder.
    ASSERT_FALSE(platform::remote::Endpoint::Instance().path().empty());
    const pid_t dead = EndedProcess();
    struct Planted {
        const char* what;
        std::string path;
        bool socket;
        bool stays;
    } planted[] = {
        {"the socket of a process that is gone", endpointOf(dead), true, false},
        {"the socket of a process that is there", endpointOf(getppid()), true, true},
        {"a plain file named like a dead endpoint", endpointOf(dead, "fedcba9876543210"), false, true},
        {"a socket whose name is no endpoint's", accountFolder() + "/x" + std::to_string(dead) + ".1", true, true},
    };
    for (const Planted& p : planted) {
        if (p.socket) ASSERT_TRUE(LeaveSocket(p.path)) << p.what;
        else testsupport::WriteFile(p.path, "");
    }

    // A server started by activation sweeps as it makes its endpoint.
    IScannerMgr* scanner = activate();
    ASSERT_NE(scanner, nullptr);
    const std::string first = classEndpoint();
    EXPECT_TRUE(exists(first));
    for (const Planted& p : planted) EXPECT_EQ(exists(p.path), p.stays) << p.what;

    // It ends by itself when its last object goes, and takes its endpoint.
    const pid_t firstPid = serverPid();
    scanner->Release();
    ASSERT_TRUE(ProcessEnds(firstPid, kWaitMs));
    EXPECT_FALSE(exists(first)) << first;

    // A killed server cannot: the next one removes what it left.
    scanner = activate();
    ASSERT_NE(scanner, nullptr);
    const std::string killed = classEndpoint();
    ASSERT_NE(killed, first);
    const pid_t killedPid = serverPid();
    ASSERT_EQ(kill(killedPid, SIGKILL), 0);
    ASSERT_TRUE(ProcessEnds(killedPid, kWaitMs));
    scanner->Release();
    EXPECT_TRUE(exists(killed));
    scanner = activate();
    ASSERT_NE(scanner, nullptr);
    EXPECT_FALSE(exists(killed)) << killed;
    EXPECT_TRUE(exists(classEndpoint()));
    scanner->Release();
}

// A root whose endpoint paths are `extra` bytes longer than a socket path
// holds (0: the longest that works), for every process of this test.
class LongRootTest : public RemoteServerTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override
    {
        const size_t below = ("/com/" + std::to_string(geteuid()) + "/").size() + 7 + 1 + 16;
        const size_t length = sizeof(sockaddr_un::sun_path) - 1 - below + static_cast<size_t>(GetParam());
        ASSERT_LT(root_.path().size() + 1, length) << "the test's own root is already too long";
        longRoot_ = root_.path() + "/" + std::string(length - root_.path().size() - 1, 'r');
        fs::create_directories(longRoot_);
        setenv("PLATFORM_ROOT", longRoot_.c_str(), 1);
        RemoteServerTest::SetUp();
    }
    std::string longRoot_;
};

TEST_P(LongRootTest, EndpointsWorkUpToTheLastByteOfASocketPath)
{
    if (GetParam() <= 0) {
        IScannerMgr* scanner = activate();
        ASSERT_NE(scanner, nullptr);
        ScannerStatusT status = sstatusUnknown;
        EXPECT_EQ(scanner->getStatus(&status), S_OK);
        const std::string published = testsupport::ReadFile(longRoot_ + "/com/" + std::to_string(geteuid()) +
                                                            "/classes/" + platform::GuidToAnsi(CLSID_FakeScanner));
        EXPECT_EQ(published.rfind(longRoot_ + "/com/", 0), 0u) << published;
        scanner->Release();
        return;
    }
    // No endpoint, and a record that says why, once.
    EXPECT_EQ(platform::remote::Endpoint::Instance().path(), "");
    EXPECT_EQ(platform::remote::Endpoint::Instance().path(), "");
    std::vector<platform::EventRecord> records;
    ASSERT_TRUE(platform::ReadEventLog("Application", records));
    int found = 0;
    for (const platform::EventRecord& record : records) {
        if (record.source != "DCOM" || record.eventId != 10031) continue;
        ++found;
        ASSERT_EQ(record.strings.size(), 1u);
        const std::string text = platform::Narrow(record.strings[0]);
        EXPECT_NE(text.find("the machine root " + longRoot_ + " is too long"), std::string::npos) << text;
        EXPECT_NE(text.find("use a machine root of at most " + std::to_string(longRoot_.size() - GetParam()) +
                            " bytes"),
                  std::string::npos)
            << text;
    }
    EXPECT_EQ(found, 1);
}

INSTANTIATE_TEST_SUITE_P(RootLength, LongRootTest, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param == 0 ? "Longest" : "OneByteMore"; });

}  // namespace
