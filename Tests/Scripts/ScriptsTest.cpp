// The README's commands as a newcomer runs them: ./scripts/run from a fresh
// clone, in a fresh machine root, from another folder, twice in a row; then
// a scan through the service with the starter database, and the service's
// start record in the event log. The clone's build folder is this build
// (a link), so the scripts under test are the clone's and the programs are
// the ones this suite tests; CI's own checkout is a fresh clone as well.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Interfaces/Scanner.h"
#include "ServiceTestSupport.h"
#include "StepLines.h"
#include "TestRoot.h"

namespace {

namespace fs = std::filesystem;
using servicetest::Query;

// Starting every service, the scanner's start-up and a scan.
constexpr int kScanMs = 90000;
const char* const kServices[] = {"ubrasvc", "firewall", "webproxy"};

std::string Quote(const std::string& text) { return "'" + text + "'"; }

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The value after "NAME: " on the line that starts with it.
std::string Field(const std::string& output, const std::string& name)
{
    for (const std::string& line : Lines(output)) {
        if (line.rfind(name + ":", 0) == 0) {
            const size_t start = line.find_first_not_of(' ', name.size() + 1);
            return start == std::string::npos ? "" : line.substr(start);
        }
    }
    return "<no " + name + " line>";
}

std::string EicarText()
{
    // Put together from pieces: no file of the repository is a test virus.
    return std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$") + "EICAR-STANDARD-" + "ANTIVIRUS-TEST-FILE!$H+H*";
}

// Whether something listens on 127.0.0.1:port.
bool Listening(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

// A folder of the test's own outside the machine root, removed at the end.
class WorkFolder {
public:
    WorkFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "ubra-scripts-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~WorkFolder()
    {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

class ScriptsTest : public testsupport::PlatformTest {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(work_.path().empty());
        clone_ = work_.path() + "/clone";
        std::string output;
        // The run script builds first: that must find nothing to do here, or
        // it would rebuild this suite's programs while other tests run them.
        // (A dry run always lists the check of the build's globs and CMake's
        // run after it, as it cannot know their outcome.)
        ASSERT_EQ(testsupport::RunCommand("cmake --build " + Quote(testsupport::BuildDir()) + " -- -n", &output, true), 0)
            << output;
        for (const std::string& line : Lines(output)) {
            const bool step = line.rfind("[", 0) == 0;
            ASSERT_FALSE(step && line.find("Re-checking globbed") == std::string::npos &&
                         line.find("Re-running CMake") == std::string::npos)
                << "build everything before this test:\n" << output;
        }
        ASSERT_EQ(testsupport::RunCommand("git clone -q --no-hardlinks " + Quote(testsupport::SourceDir()) + " " +
                                              Quote(clone_),
                                          &output, true),
                  0)
            << output;
        fs::create_directory_symlink(testsupport::BuildDir(), clone_ + "/build");
    }

    // Whatever failed, nothing of the test is left running.
    void TearDown() override
    {
        for (const char* name : kServices) {
            const std::u16string service = platform::Widen(name);
            const SERVICE_STATUS_PROCESS status = Query(service);
            if (status.dwCurrentState == SERVICE_STOPPED || status.dwProcessId == 0) continue;
            Platform("sc stop " + std::string(name));
            if (!servicetest::WaitForState(service, SERVICE_STOPPED, 30000) ||
                !servicetest::WaitForProcessExit(status.dwProcessId, 10000))
                kill(static_cast<pid_t>(status.dwProcessId), SIGKILL);
        }
    }

    int Platform(const std::string& arguments, std::string* output = nullptr)
    {
        std::string ignored;
        return testsupport::RunCommand(Quote(testsupport::ProgramPath("platform")) + " " + arguments,
                                       output != nullptr ? output : &ignored, true);
    }

    // The clone's command, run from the work folder as a user would run it
    // from their own.
    int Script(const std::string& command, std::string* output, const std::string& environment = "")
    {
        return testsupport::RunCommand("cd " + Quote(work_.path()) + " && env UBRA_JOBS=2 " + environment + " " +
                                           Quote(clone_ + "/" + command) + " </dev/null",
                                       output, true);
    }

    // The services that the build has, as the run script starts them.
    std::vector<std::string> Expected()
    {
        std::vector<std::string> services = {"ubrasvc"};
        if (testsupport::FileExists(testsupport::LibraryPath("libubrahttp.so"))) services.push_back("firewall");
        if (testsupport::FileExists(testsupport::LibraryPath("libubraweb.so"))) services.push_back("webproxy");
        return services;
    }

    // Every service RUNNING, each listed once with its pid; their pids.
    std::vector<DWORD> ExpectAllRunning(const std::string& output)
    {
        std::vector<DWORD> pids;
        std::string running;
        for (const std::string& service : Expected()) running += (running.empty() ? "" : " ") + service;
        EXPECT_EQ(Field(output, "running"), running) << output;
        for (const std::string& service : Expected()) {
            const SERVICE_STATUS_PROCESS status = Query(platform::Widen(service));
            EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING)) << service << "\n" << output;
            EXPECT_NE(output.find(service + std::string(9 - service.size(), ' ') + " RUNNING, pid " +
                                  std::to_string(status.dwProcessId)),
                      std::string::npos)
                << service << "\n" << output;
            pids.push_back(status.dwProcessId);
        }
        // One status each: not the service manager's status blocks.
        EXPECT_EQ(output.find("SERVICE_NAME"), std::string::npos) << output;
        return pids;
    }

    // The fronts of the hosts that the build has: the setting that places
    // each, and the line of the run script that shows it.
    struct Front {
        const char* library;
        const char* key;
        const char* value;
        const char* shown;
    };
    static constexpr Front kFronts[] = {
        {"libubrahttp.so", "firewall", "Socks", "  firewall: curl --socks5-hostname 127.0.0.1:"},
        {"libubraftp.so", "firewall", "Transparent", "  firewall: FTP is filtered on connections redirected to 127.0.0.1:"},
        {"libubraweb.so", "webproxy", "Listen", "  web proxy: curl -x http://127.0.0.1:"},
    };
    static bool Built(const Front& front)
    {
        return testsupport::FileExists(testsupport::LibraryPath(front.library));
    }

    // Each front is shown with the port the kernel chose at this start, and
    // listens there; the setting stays as it was.
    void ExpectFrontsShown(const std::string& output)
    {
        for (const Front& front : kFronts) {
            if (!Built(front)) continue;
            const size_t at = output.find(front.shown);
            ASSERT_NE(at, std::string::npos) << front.value << "\n" << output;
            const int port = std::atoi(output.c_str() + at + std::strlen(front.shown));
            EXPECT_GT(port, 0) << front.value << "\n" << output;
            EXPECT_TRUE(Listening(port)) << front.value << " " << port << "\n" << output;
            std::string setting;
            Platform(std::string("reg query 'HKLM\\SYSTEM\\CurrentControlSet\\Services\\") + front.key +
                         "\\Parameters' /v " + front.value,
                     &setting);
            EXPECT_NE(setting.find("127.0.0.1:0"), std::string::npos) << front.value << "\n" << setting;
        }
    }

    WorkFolder work_;
    std::string clone_;
};

TEST_F(ScriptsTest, RunTwiceInAFreshCloneLeavesEveryServiceRunningAndTheStarterDatabaseFindsEicar)
{
    // The fronts on ports of the kernel's choice: other runs use the defaults.
    for (const Front& front : kFronts) {
        ASSERT_EQ(Platform(std::string("reg add 'HKLM\\SYSTEM\\CurrentControlSet\\Services\\") + front.key +
                           "\\Parameters' /v " + front.value + " /d 127.0.0.1:0 /f"),
                  0)
            << front.value;
    }

    std::string first;
    ASSERT_EQ(Script("scripts/run", &first), 0) << first;
    const std::string root = fs::canonical(root_.path()).string();
    EXPECT_EQ(Field(first, "machine root"), root) << first;
    const std::string bases = root + "/drive_c/ubra/bases";
    EXPECT_NE(first.find("databases: " + bases + " (a starter database"), std::string::npos) << first;
    const std::string starter = testsupport::ReadFile(bases + "/starter.ndb.avc");
    EXPECT_EQ(starter.find("EICAR"), std::string::npos) << "the database holds the string only as hexadecimal";
    EXPECT_EQ(starter.rfind("Eicar-Test-Signature:0:0:58354f21", 0), 0u) << starter;
    const std::vector<DWORD> firstPids = ExpectAllRunning(first);
    ExpectFrontsShown(first);

    std::string second;
    ASSERT_EQ(Script("scripts/run", &second), 0) << second;
    EXPECT_NE(second.find("databases: " + bases + "\n"), std::string::npos) << "the starter is installed once\n"
                                                                             << second;
    EXPECT_EQ(testsupport::ReadFile(bases + "/starter.ndb.avc"), starter);
    const std::vector<DWORD> secondPids = ExpectAllRunning(second);
    ExpectFrontsShown(second);
    for (size_t i = 0; i < firstPids.size() && i < secondPids.size(); ++i) {
        EXPECT_NE(firstPids[i], secondPids[i]) << Expected()[i] << " was started anew";
    }

    // A scan through the service by a client of its own.
    const std::string infected = work_.path() + "/eicar.com";
    const std::string clean = work_.path() + "/clean.txt";
    testsupport::WriteFile(infected, EicarText());
    testsupport::WriteFile(clean, "nothing but plain text\n");
    endtoend::ChildProcess client;
    ASSERT_TRUE(client.Start(testsupport::HelperPath("e2e_client"), {"scan", infected, clean, work_.path() + "/outside"}));
    ASSERT_TRUE(client.Finish(kScanMs)) << "the client did not end:\n" << client.Output();
    const endtoend::StepLines steps(client.Output());
    EXPECT_EQ(steps.Number("verdict-infected", "result"), static_cast<long long>(sresultInfected)) << client.Output();
    EXPECT_EQ(steps("verdict-infected", "virus").rfind("Eicar-Test-Signature", 0), 0u) << client.Output();
    EXPECT_EQ(steps.Number("verdict-clean", "result"), static_cast<long long>(sresultClean)) << client.Output();

    // The event log shows the service's start record with its text.
    std::string events;
    ASSERT_EQ(Platform("eventlog --source UBRA", &events), 0);
    EXPECT_NE(events.find("\tUBRA\tINFORMATION\t0xC10B000B\tThe anti-virus service was started.\n"), std::string::npos)
        << events;
}

TEST_F(ScriptsTest, WithoutRootAMissingPackageNamesTheLineToRunAsRoot)
{
    // A PATH of the system's programs in which this is not root, sudo is
    // missing or fails, and the package database has only what is given.
    const std::string bin = work_.path() + "/bin";
    fs::create_directories(bin);
    for (const auto& entry : fs::directory_iterator("/usr/bin")) {
        const std::string name = entry.path().filename().string();
        if (name != "sudo" && name != "id" && name != "dpkg-query") fs::create_symlink(entry.path(), bin + "/" + name);
    }
    testsupport::WriteFile(bin + "/id", "#!/bin/sh\necho 1000\n");
    testsupport::WriteFile(bin + "/dpkg-query",
                           "#!/bin/bash\n"
                           "for package in $UBRA_TEST_MISSING; do [ \"${@: -1}\" = \"$package\" ] && exit 1; done\n"
                           "printf 'install ok installed'\n");
    testsupport::WriteFile(work_.path() + "/sudo-fails/sudo", "#!/bin/sh\nexit 1\n");
    for (const std::string& program : {bin + "/id", bin + "/dpkg-query", work_.path() + "/sudo-fails/sudo"})
        fs::permissions(program, fs::perms::owner_all);

    std::string all;
    for (const std::string& line : Lines(testsupport::ReadFile(clone_ + "/scripts/packages.txt"))) {
        if (!line.empty() && line[0] != '#') all += (all.empty() ? "" : " ") + line;
    }
    struct Case {
        const char* name;
        std::string missing;
        std::string path;
        std::string message;
    };
    const Case cases[] = {
        {"nothing installed, no sudo", all, bin, "neither root nor sudo: run this as root, then try again:"},
        {"two missing, no sudo", "curl wget", bin, "neither root nor sudo: run this as root, then try again:"},
        {"sudo refuses", "curl", work_.path() + "/sudo-fails:" + bin,
         "the packages could not be installed: run this as root, then try again:"},
    };
    for (const Case& c : cases) {
        for (const char* command : {"scripts/run", "scripts/test"}) {
            std::string output;
            EXPECT_EQ(Script(command, &output, "PATH=" + Quote(c.path) + " UBRA_TEST_MISSING=" + Quote(c.missing)), 1)
                << c.name << " " << command << "\n" << output;
            EXPECT_NE(output.find(c.message + "\n  apt-get update && apt-get install -y --no-install-recommends " +
                                  c.missing + "\n"),
                      std::string::npos)
                << c.name << " " << command << "\n" << output;
        }
    }
    // Nothing was registered or started.
    EXPECT_FALSE(testsupport::FileExists(root_ / "registry"));
    EXPECT_FALSE(testsupport::FileExists(root_ / "services"));
}

}  // namespace
