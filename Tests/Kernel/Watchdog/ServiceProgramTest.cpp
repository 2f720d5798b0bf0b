// ubrasvc end to end in a machine root of its own: the registration switches
// and the registry after each, the start without a switch, and the program
// run as a service by the service control manager (the real program, and the
// test-only build that serves a class under the watchdog's CLSID).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "ServiceTestSupport.h"

using namespace servicetest;

namespace {

const std::u16string kService = u"ubrasvc";
const std::u16string kAppIdKey = u"AppID\\{50E4FA83-1050-41d3-8B90-5B3D15EFB0E0}";
const std::u16string kClsidKey = u"CLSID\\{3FC16AE3-6CCA-4BC6-A611-2BF6540C16F1}";
const std::u16string kServiceKey = u"SYSTEM\\CurrentControlSet\\Services\\ubrasvc";
constexpr DWORD kServerStarted = 0xC10B000Bu;
constexpr DWORD kServerStopped = 0xC10B000Cu;

bool KeyExists(HKEY root, const std::u16string& path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// The value's text, or "<none>".
std::string Text(HKEY root, const std::u16string& path, LPCWSTR name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return "<none>";
    WCHAR data[1024] = {};
    DWORD bytes = sizeof data - sizeof(WCHAR);
    const LONG result = RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(data), &bytes);
    RegCloseKey(key);
    return result == ERROR_SUCCESS ? platform::Narrow(data) : "<none>";
}

std::string Quote(const std::string& text) { return "'" + text + "'"; }

class ServiceProgramTest : public testsupport::PlatformTest {
protected:
    void TearDown() override
    {
        const SERVICE_STATUS_PROCESS status = Query(kService);
        if (status.dwProcessId) kill(static_cast<pid_t>(status.dwProcessId), SIGKILL);
    }

    int Run(const std::string& program, const std::string& arguments = "")
    {
        output_.clear();
        return testsupport::RunCommand(Quote(program) + " " + arguments + " 2>&1", &output_, true);
    }
    // A copy of a program inside the machine root, so that its log lands there.
    std::string CopyProgram(const std::string& from, const std::string& relative)
    {
        const std::string to = root_ / relative;
        std::filesystem::create_directories(std::filesystem::path(to).parent_path());
        std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
        return to;
    }
    int Sc(const std::string& arguments)
    {
        std::string ignored;
        return testsupport::RunCommand(testsupport::ProgramPath("platform") + " sc " + arguments, &ignored);
    }

    std::string output_;
};

TEST_F(ServiceProgramTest, RegistrationSwitchesWriteAndRemoveTheRegistration)
{
    const std::string program = testsupport::ProgramPath("ubrasvc");
    const std::string real = std::filesystem::canonical(program).string();

    ASSERT_EQ(Run(program, "/Service"), 0) << output_;
    EXPECT_EQ(Text(HKEY_CLASSES_ROOT, kAppIdKey, nullptr), "Ubrasvc");
    EXPECT_EQ(Text(HKEY_CLASSES_ROOT, kAppIdKey, u"LocalService"), "Ubrasvc");
    EXPECT_EQ(Text(HKEY_CLASSES_ROOT, kAppIdKey, u"ServiceParameters"), "-Service");
    EXPECT_EQ(Text(HKEY_CLASSES_ROOT, u"AppID\\ubrasvc.EXE", u"AppID"), "{50E4FA83-1050-41d3-8B90-5B3D15EFB0E0}");
    EXPECT_EQ(Text(HKEY_CLASSES_ROOT, kClsidKey + u"\\LocalServer32", nullptr), real);
    EXPECT_EQ(Text(HKEY_CLASSES_ROOT, kClsidKey, u"AppID"), "{50E4FA83-1050-41d3-8B90-5B3D15EFB0E0}");
    EXPECT_EQ(Text(HKEY_CLASSES_ROOT, kClsidKey + u"\\ProgID", nullptr), "VRX4ISA.Watchdog.Watchdog.1");
    EXPECT_EQ(Text(HKEY_CLASSES_ROOT, u"VRX4ISA.Watchdog.Watchdog\\CurVer", nullptr), "VRX4ISA.Watchdog.Watchdog.1");
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, u"TypeLib\\{AD08E121-4DC7-4DAD-A8B5-1A7135DBAC03}"));
    EXPECT_EQ(Text(HKEY_LOCAL_MACHINE, kServiceKey, u"ImagePath"), "\"" + real + "\"");
    EXPECT_EQ(Text(HKEY_LOCAL_MACHINE, kServiceKey, u"DisplayName"), "Vornel Anti-Virus for ISA Server Control");
    EXPECT_EQ(Text(HKEY_LOCAL_MACHINE, kServiceKey, u"DependOnService"), "RPCSS");
    EXPECT_EQ(Text(HKEY_LOCAL_MACHINE, kServiceKey, u"ObjectName"), "LocalSystem");

    // In lower case: a plain local server; the LocalService value and the service go.
    ASSERT_EQ(Run(program, "-regserver"), 0) << output_;
    EXPECT_EQ(Text(HKEY_CLASSES_ROOT, kAppIdKey, u"LocalService"), "<none>");
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kServiceKey));
    EXPECT_EQ(Text(HKEY_CLASSES_ROOT, kClsidKey + u"\\LocalServer32", nullptr), real);

    ASSERT_EQ(Run(program, "/Service"), 0) << output_;
    ASSERT_EQ(Run(program, "-UnregServer"), 0) << output_;
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kClsidKey));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"VRX4ISA.Watchdog.Watchdog"));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"VRX4ISA.Watchdog.Watchdog.1"));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"AppID\\ubrasvc.EXE"));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"TypeLib\\{AD08E121-4DC7-4DAD-A8B5-1A7135DBAC03}"));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kServiceKey));
    // The AppID key itself is never removed as a whole.
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, kAppIdKey));
    EXPECT_EQ(output_, "");
}

TEST_F(ServiceProgramTest, TextThatIsNoSwitchIsRefusedAndNoSwitchStartsTheProgram)
{
    // Without a switch (or with COM's -Embedding) the program starts; without
    // the AppID key it ends at once with the registry error. A switch followed
    // by more text, or text that is no switch, is refused before anything
    // starts or is registered.
    const std::string program = testsupport::ProgramPath("ubrasvc");
    const std::string dashed = CopyProgram(program, "x-RegServer/Service-/ubrasvc");
    // A refusal exits with 2 as the registry error does (ERROR_FILE_NOT_FOUND
    // is 2): the usage on standard error tells them apart.
    enum Outcome { starts, refused, help };
    struct Case {
        std::string program;
        std::string arguments;
        Outcome outcome;
    } cases[] = {
        {program, "", starts},
        {dashed, "", starts},
        {program, "-Embedding", starts},
        {program, "-RegServer now", refused},
        {program, "/Service -", refused},
        {program, "-UnregServerX", refused},
        {program, "RegServer", refused},
        {program, "--help", help},
    };
    for (const Case& c : cases) {
        const int status = Run(c.program, c.arguments);
        EXPECT_EQ(status, c.outcome == help ? 0 : 2) << c.arguments << output_;
        EXPECT_EQ(output_.find("usage: ubrasvc") != std::string::npos, c.outcome != starts) << c.arguments << output_;
        EXPECT_EQ(output_.rfind("ubrasvc: ", 0) == 0, c.outcome == refused) << c.arguments << output_;
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kClsidKey)) << c.arguments;
    }
    // The AppID key without the program's subkey ends it the same way.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT, u"AppID", &key), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(Run(program), static_cast<int>(ERROR_FILE_NOT_FOUND));
}

// How a running service is told to stop.
enum class StopBy { ScStop, Sigterm };

class ServiceStopTest : public ServiceProgramTest, public testing::WithParamInterface<StopBy> {};

TEST_P(ServiceStopTest, RunsUnderTheManagerReportsItsStatesAndStops)
{
    const std::string program = testsupport::ProgramPath("ubrasvc");
    ASSERT_EQ(Run(program, "/Service"), 0) << output_;
    ASSERT_EQ(Sc("start ubrasvc"), 0);
    ASSERT_TRUE(WaitForState(kService, SERVICE_RUNNING));
    const DWORD pid = Query(kService).dwProcessId;
    std::vector<DWORD> states = StateHistory(kService);
    ASSERT_GE(states.size(), 2u);
    EXPECT_EQ(states.front(), SERVICE_START_PENDING);
    EXPECT_EQ(states.back(), SERVICE_RUNNING);
    EXPECT_EQ(Query(kService).dwControlsAccepted, SERVICE_ACCEPT_STOP);

    // Interrogate changes nothing and writes nothing; pause and continue are
    // not accepted, so they never reach the handler.
    ScHandle service = OpenService(kService);
    SERVICE_STATUS status{};
    EXPECT_TRUE(ControlService(service.get(), SERVICE_CONTROL_INTERROGATE, &status));
    EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING);
    EXPECT_FALSE(ControlService(service.get(), SERVICE_CONTROL_PAUSE, &status));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_SERVICE_CONTROL);
    EXPECT_FALSE(ControlService(service.get(), SERVICE_CONTROL_CONTINUE, &status));
    EXPECT_EQ(StateHistory(kService), states);
    EXPECT_TRUE(Events("ubrasvc").empty());  // the host wrote nothing
    // A control the host does not know is logged.
    EXPECT_TRUE(ControlService(service.get(), 200, &status));
    ASSERT_EQ(Events("ubrasvc").size(), 1u);
    EXPECT_EQ(platform::Narrow(Events("ubrasvc")[0].strings.at(0)), "Bad service request");

    if (GetParam() == StopBy::ScStop)
        EXPECT_EQ(Sc("stop ubrasvc"), 0);
    else
        ASSERT_EQ(kill(static_cast<pid_t>(pid), SIGTERM), 0);
    ASSERT_TRUE(WaitForState(kService, SERVICE_STOPPED));
    ASSERT_TRUE(WaitForProcessExit(pid));
    states = StateHistory(kService);
    EXPECT_EQ(std::vector<DWORD>(states.end() - 3, states.end()),
              (std::vector<DWORD>{SERVICE_RUNNING, SERVICE_STOP_PENDING, SERVICE_STOPPED}));
    EXPECT_EQ(Query(kService).dwWin32ExitCode, 0u);
    const auto logged = Events("ubrasvc");
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(platform::Narrow(logged[1].strings.at(0)), "Service stopped");
}

INSTANTIATE_TEST_SUITE_P(StopControls, ServiceStopTest, testing::Values(StopBy::ScStop, StopBy::Sigterm));

// The order of the records that matter: the class's marks and the host's.
std::vector<std::string> Story()
{
    std::vector<std::string> story;
    for (const auto& record : Events()) {
        if (record.source == "UBRA" && record.eventId == kServerStarted) story.push_back("started");
        if (record.source == "UBRA" && record.eventId == kServerStopped) story.push_back("stopped");
        if (record.source == "ubrasvc") story.push_back(platform::Narrow(record.strings.at(0)));
        if (record.source == "TestWatchdog" && record.strings.at(0).rfind(u"security", 0) != 0)
            story.push_back(platform::Narrow(record.strings.at(0)));
    }
    return story;
}

std::string SecurityMark()
{
    for (const auto& record : Events("TestWatchdog")) {
        const std::string text = platform::Narrow(record.strings.at(0));
        if (text.rfind("security", 0) == 0) return text;
    }
    return "";
}

TEST_F(ServiceProgramTest, ServiceMakesTheClassObjectAndRecordsStartAndStop)
{
    const std::string host = CopyProgram(testsupport::BuildDir() + "/tests/ubrasvc_testhost", "bin/ubrasvc");
    ASSERT_EQ(Run(host, "/Service"), 0) << output_;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vornel\\Ubrasvc", &key), ERROR_SUCCESS);
    const char16_t users[] = u"4242\0";
    RegSetValueExW(key, u"AdmitUsers", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(users), sizeof users);
    RegCloseKey(key);

    ASSERT_EQ(Sc("start ubrasvc"), 0);
    ASSERT_TRUE(WaitForState(kService, SERVICE_RUNNING));
    const DWORD pid = Query(kService).dwProcessId;
    ASSERT_EQ(Sc("stop ubrasvc"), 0);
    ASSERT_TRUE(WaitForState(kService, SERVICE_STOPPED));
    ASSERT_TRUE(WaitForProcessExit(pid));

    // The class object is made before the start record and destroyed by the
    // revocation before the stop record, which reaches the log.
    EXPECT_EQ(Story(), (std::vector<std::string>{"constructed", "started", "destroyed", "stopped", "Service stopped"}));
    EXPECT_EQ(SecurityMark().rfind("security authn=4 imp=3 uids=0,4242 gids=", 0), 0u) << SecurityMark();
    EXPECT_TRUE(testsupport::FileExists(root_ / "bin/ubrasvc_kernel.log.log"));
}

TEST_F(ServiceProgramTest, StartedByHandWithLocalServiceItFallsBackToAPlainServer)
{
    const std::string host = CopyProgram(testsupport::BuildDir() + "/tests/ubrasvc_testhost", "bin/ubrasvc");
    ASSERT_EQ(Run(host, "/Service"), 0) << output_;
    ASSERT_EQ(Text(HKEY_CLASSES_ROOT, kAppIdKey, u"LocalService"), "Ubrasvc");

    // The class holds a reference, as a client would, until its input ends.
    FILE* input = popen(Quote(host).c_str(), "w");
    ASSERT_NE(input, nullptr);
    testsupport::WaitUntil([] {
        const std::vector<std::string> story = Story();
        return std::find(story.begin(), story.end(), "started") != story.end();
    });
    const std::vector<std::string> running = Story();
    EXPECT_EQ(running, (std::vector<std::string>{"constructed", "started"}));
    // The last lock goes: a plain server ends.
    const int status = pclose(input);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Story(), (std::vector<std::string>{"constructed", "started", "destroyed", "stopped"}));
    EXPECT_EQ(Query(kService).dwCurrentState, SERVICE_STOPPED);
}

}  // namespace
