// The service control manager end to end: entries in the registry, a real
// service program started as a daemon, its status, controls and SIGTERM.
#include <gtest/gtest.h>

#include <signal.h>

#include "ServiceTestSupport.h"

using namespace servicetest;

namespace {

// Drives one service, named by kName, through real processes: tests install it, start the helper
// program with arguments that choose its behaviour, and compare what the control calls return with
// the status, state history and event log left behind. The daemon changes state in its own time,
// so a test waits for a state before it acts on it. TearDown kills the process the status still
// names and expects no open service handle, so a test must keep its handles in its own scope.
const std::u16string kName = u"helper";

std::string HelperPath() { return testsupport::BuildDir() + "/tests/service_helper"; }

class ServicesTest : public testsupport::PlatformTest {
protected:
    void TearDown() override
    {
        // Leave no daemon behind, whatever the test did.
        const SERVICE_STATUS_PROCESS status = Query(kName);
        // Process 0 has to be skipped: kill with pid 0 would send SIGKILL to the test's own
        // process group.
        if (status.dwProcessId) kill(static_cast<pid_t>(status.dwProcessId), SIGKILL);
        // The handles local to the test body have closed by now, so any left over were leaked.
        EXPECT_EQ(platform::LiveServiceHandleCount(), 0u);
    }

    ScHandle Install(const std::string& arguments = "", DWORD startType = SERVICE_DEMAND_START)
    {
        ScHandle manager = OpenManager();
        // The quotes keep a path with spaces in one piece. The arguments follow directly, so they
        // must bring their own leading space: " pausable" gives "\"<path>\" pausable".
        const std::u16string command = platform::Widen("\"" + HelperPath() + "\"" + arguments);
        // The dependency list is a run of names closed by an empty one: the written \0 ends RPCSS
        // and the literal's own terminator closes the list. The null before the password is the
        // account, which then becomes LocalSystem.
        return ScHandle(CreateServiceW(manager.get(), kName.c_str(), u"Helper Service", SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, startType, SERVICE_ERROR_NORMAL, command.c_str(),
                                       nullptr, nullptr, u"RPCSS\0", nullptr, u"secret"));
    }

    std::string Value(const std::string& name)
    {
        std::string output;
        // Reads through the reg tool in another process, so the test sees what reached the
        // registry. The key path spells out the service name and must change together with kName.
        testsupport::RunCommand(testsupport::ProgramPath("platform") +
                                    " reg query 'HKLM\\SYSTEM\\CurrentControlSet\\Services\\helper' /v " + name,
                                &output);
        return output;
    }
};

TEST_F(ServicesTest, CreateServiceWritesItsEntryAndRefusesDuplicates)
{
    ScHandle service = Install(" pausable");
    ASSERT_TRUE(service) << GetLastError();
    EXPECT_NE(Value("Type").find("0x10"), std::string::npos);
    EXPECT_NE(Value("Start").find("0x3"), std::string::npos);
    EXPECT_NE(Value("ErrorControl").find("0x1"), std::string::npos);
    // The stored command keeps the quotes around the path, and the tool prints four spaces between
    // the type and the data.
    EXPECT_NE(Value("ImagePath").find("REG_EXPAND_SZ    \"" + HelperPath() + "\" pausable"), std::string::npos);
    EXPECT_NE(Value("DisplayName").find("Helper Service"), std::string::npos);
    EXPECT_NE(Value("ObjectName").find("LocalSystem"), std::string::npos);
    EXPECT_NE(Value("DependOnService").find("REG_MULTI_SZ    RPCSS"), std::string::npos);
    // The password is never stored.
    EXPECT_EQ(testsupport::ReadFile(root_ / "registry/registry.txt").find("secret"), std::string::npos);

    // The service from the first Install still exists, so the same name is a duplicate even with
    // other arguments.
    EXPECT_FALSE(Install());
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_EXISTS);
    ScHandle manager = OpenManager();
    // The service name is new here, but the display name differs from the first one's only in
    // case, which is enough to clash.
    EXPECT_FALSE(CreateServiceW(manager.get(), u"other", u"helper service", SERVICE_ALL_ACCESS,
                                SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, u"/bin/true",
                                nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_DUPLICATE_SERVICE_NAME);
    // A slash is refused in a service name, whatever the rest of the entry holds.
    EXPECT_FALSE(CreateServiceW(manager.get(), u"a/b", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, u"/bin/true", nullptr, nullptr, nullptr,
                                nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);

    // Names compare without regard to case; rights are those the handle asked for.
    ScHandle queryOnly = OpenService(u"HELPER", SERVICE_QUERY_CONFIG);
    ASSERT_TRUE(queryOnly);
    EXPECT_FALSE(DeleteService(queryOnly.get()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(DeleteService(service.get()));
    // The entry must be gone at once, although `service` and `queryOnly` are still open handles to
    // it.
    EXPECT_FALSE(OpenService(kName));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
}

TEST_F(ServicesTest, DispatcherFailsInAProgramStartedByHand)
{
    std::string output;
    EXPECT_EQ(testsupport::RunCommand(HelperPath(), &output), 1);
    // 1063 is ERROR_FAILED_SERVICE_CONTROLLER_CONNECT: a dispatcher works only in a process that
    // the service manager started.
    EXPECT_EQ(output, "dispatcher failed 1063\n");
    output.clear();
    // Naming a service in the environment is not enough: the starter's pipe is missing.
    EXPECT_EQ(testsupport::RunCommand("PLATFORM_SERVICE=helper PLATFORM_SERVICE_START_FD=0 " + HelperPath(), &output), 1);
    EXPECT_EQ(output, "dispatcher failed 1063\n");
}

TEST_F(ServicesTest, StartedServiceRunsTakesControlsAndStops)
{
    ScHandle service = Install(" pausable exitcode=7");
    ASSERT_TRUE(service);
    ASSERT_TRUE(StartServiceW(service.get(), 0, nullptr)) << GetLastError();
    ASSERT_TRUE(WaitForState(kName, SERVICE_RUNNING));
    // Kept for the whole test: it tells when the first process has ended and that the second start
    // made another one.
    const DWORD pid = Query(kName).dwProcessId;
    ASSERT_NE(pid, 0u);
    // The daemon is in a session of its own, not the caller's.
    EXPECT_NE(getsid(static_cast<pid_t>(pid)), getsid(0));
    EXPECT_FALSE(StartServiceW(service.get(), 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);

    SERVICE_STATUS status{};
    // Counted before the interrogation, to show below that answering it adds no entry to the
    // history.
    const size_t reported = StateHistory(kName).size();
    EXPECT_TRUE(ControlService(service.get(), SERVICE_CONTROL_INTERROGATE, &status));
    EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING);
    EXPECT_EQ(StateHistory(kName).size(), reported);
    // Accepted because of the `pausable` argument. The same control is refused in
    // NotAcceptedControlsAreRefusedAndSigtermStops, which installs the helper without it.
    EXPECT_TRUE(ControlService(service.get(), SERVICE_CONTROL_PAUSE, &status));
    EXPECT_EQ(status.dwCurrentState, SERVICE_PAUSED);
    EXPECT_TRUE(ControlService(service.get(), SERVICE_CONTROL_CONTINUE, &status));
    EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING);
    // Codes from 128 to 255 are left to services for controls of their own, so 200 goes through to
    // the helper.
    EXPECT_TRUE(ControlService(service.get(), 200, &status));
    // Shutdown is for the system to send, not for callers of ControlService. It is refused before
    // it reaches the helper and so is missing from the events compared below.
    EXPECT_FALSE(ControlService(service.get(), SERVICE_CONTROL_SHUTDOWN, &status));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    EXPECT_TRUE(ControlService(service.get(), SERVICE_CONTROL_STOP, &status));
    ASSERT_TRUE(WaitForState(kName, SERVICE_STOPPED));
    // A service can report STOPPED while its process is still ending, so the exit code and the
    // cleared process number are read only after the process has gone.
    ASSERT_TRUE(WaitForProcessExit(pid));
    // The 7 comes from the exitcode=7 argument given to Install.
    EXPECT_EQ(Query(kName).dwWin32ExitCode, 7u);
    EXPECT_EQ(Query(kName).dwProcessId, 0u);
    EXPECT_FALSE(ControlService(service.get(), SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);

    std::vector<DWORD> controls;
    // The helper logs one event for each control it receives, with the control code as the event's
    // number. Refused controls, such as the second stop, leave no event.
    for (const auto& record : Events("ServiceHelper")) controls.push_back(record.eventId);
    EXPECT_EQ(controls, (std::vector<DWORD>{SERVICE_CONTROL_INTERROGATE, SERVICE_CONTROL_PAUSE,
                                             SERVICE_CONTROL_CONTINUE, 200, SERVICE_CONTROL_STOP}));
    const std::vector<DWORD> states = StateHistory(kName);
    // Start pending, running, stop pending and stopped make four at least, and pausing may add
    // more. Only the first entry and the last two are compared, and `states.end() - 2` needs them
    // to exist.
    ASSERT_GE(states.size(), 4u);
    EXPECT_EQ(states.front(), SERVICE_START_PENDING);
    EXPECT_EQ(std::vector<DWORD>(states.end() - 2, states.end()),
              (std::vector<DWORD>{SERVICE_STOP_PENDING, SERVICE_STOPPED}));

    // A stopped service starts again, in a new process.
    ASSERT_TRUE(StartServiceW(service.get(), 0, nullptr)) << GetLastError();
    // This second process is still running when the test ends, and TearDown kills it.
    ASSERT_TRUE(WaitForState(kName, SERVICE_RUNNING));
    EXPECT_NE(Query(kName).dwProcessId, pid);
}

TEST_F(ServicesTest, NotAcceptedControlsAreRefusedAndSigtermStops)
{
    // Without the `pausable` argument the helper does not accept a pause.
    ScHandle service = Install();
    ASSERT_TRUE(StartServiceW(service.get(), 0, nullptr)) << GetLastError();
    ASSERT_TRUE(WaitForState(kName, SERVICE_RUNNING));
    SERVICE_STATUS status{};
    EXPECT_FALSE(ControlService(service.get(), SERVICE_CONTROL_PAUSE, &status));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_SERVICE_CONTROL);
    // A refused control still fills in the current status, so the caller learns the state that
    // refused it.
    EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING);

    const DWORD pid = Query(kName).dwProcessId;
    // The signal goes straight to the process, past the service manager, yet must end like a
    // normal stop: state STOPPED, exit code 0 and a logged STOP control.
    ASSERT_EQ(kill(static_cast<pid_t>(pid), SIGTERM), 0);
    ASSERT_TRUE(WaitForState(kName, SERVICE_STOPPED));
    ASSERT_TRUE(WaitForProcessExit(pid));
    EXPECT_EQ(Query(kName).dwWin32ExitCode, 0u);
    std::vector<DWORD> controls;
    for (const auto& record : Events("ServiceHelper")) controls.push_back(record.eventId);
    // The STOP stands alone because the refused pause never reached the helper.
    EXPECT_EQ(controls, std::vector<DWORD>{SERVICE_CONTROL_STOP});
}

TEST_F(ServicesTest, KilledServiceReadsAsStopped)
{
    ScHandle service = Install();
    ASSERT_TRUE(StartServiceW(service.get(), 0, nullptr)) << GetLastError();
    ASSERT_TRUE(WaitForState(kName, SERVICE_RUNNING));
    const DWORD pid = Query(kName).dwProcessId;
    // SIGKILL cannot be caught, so the helper gets no chance to report STOPPED. The status has to
    // follow from the process being gone.
    ASSERT_EQ(kill(static_cast<pid_t>(pid), SIGKILL), 0);
    // Query must come after this wait, as a process that still exists would not yet read as
    // stopped.
    ASSERT_TRUE(WaitForProcessExit(pid));
    const SERVICE_STATUS_PROCESS status = Query(kName);
    EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
    EXPECT_EQ(status.dwWin32ExitCode, ERROR_PROCESS_ABORTED);
}

TEST_F(ServicesTest, StartFailuresAreReported)
{
    // One failing start: a null command stands for the helper run with "exit". The disabled case
    // uses the same command as the one before it, so only the start type can account for its
    // different error.
    struct Case {
        const char* command;
        DWORD startType;
        DWORD error;
    } cases[] = {
        {"/nonexistent/program", SERVICE_DEMAND_START, ERROR_FILE_NOT_FOUND},
        {nullptr, SERVICE_DEMAND_START, ERROR_PROCESS_ABORTED},  // the helper with "exit": never connects
        {nullptr, SERVICE_DISABLED, ERROR_SERVICE_DISABLED},
    };
    for (const Case& c : cases) {
        ScHandle manager = OpenManager();
        const std::u16string command =
            platform::Widen(c.command ? c.command : "\"" + HelperPath() + "\" exit");
        ScHandle service(CreateServiceW(manager.get(), kName.c_str(), nullptr, SERVICE_ALL_ACCESS,
                                        SERVICE_WIN32_OWN_PROCESS, c.startType, SERVICE_ERROR_NORMAL, command.c_str(),
                                        nullptr, nullptr, nullptr, nullptr, nullptr));
        ASSERT_TRUE(service);
        EXPECT_FALSE(StartServiceW(service.get(), 0, nullptr)) << command.size();
        // Read before Query, whose own calls could replace the last error.
        EXPECT_EQ(GetLastError(), c.error);
        // A failed start must fall back to STOPPED and not stay in a pending state.
        EXPECT_EQ(Query(kName).dwCurrentState, SERVICE_STOPPED);
        // Every case creates the service under the same name, so without this delete the next
        // create would fail as a duplicate.
        EXPECT_TRUE(DeleteService(service.get()));
    }
}

TEST_F(ServicesTest, ADispatcherThatCannotStartClosesWhatItOpened)
{
    ScHandle service = Install(" fdlimit");
    ASSERT_TRUE(service);
    EXPECT_FALSE(StartServiceW(service.get(), 0, nullptr));
    // To the starter, a dispatcher that gives up looks like a program that ends without
    // connecting, so the error is the same as for the "exit" helper in StartFailuresAreReported.
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PROCESS_ABORTED));
    // The helper prints its verdict as it ends, after the start has failed.
    const std::string output = root_ / "services/helper/output.log";
    // Waits for a line end, so that a half-written verdict is not read. The result may be ignored:
    // if the time runs out, the checks below fail and show what was there.
    testsupport::WaitUntil([&] { return testsupport::ReadFile(output).find('\n') != std::string::npos; });
    const std::string verdict = testsupport::ReadFile(output);
    // 4 is ERROR_TOO_MANY_OPEN_FILES. The text between "descriptor" and "closed" is left open, so
    // the two parts are looked for separately.
    EXPECT_NE(verdict.find("dispatcher failed 4, descriptor"), std::string::npos) << verdict;
    EXPECT_NE(verdict.find(" closed"), std::string::npos) << verdict;
}

TEST_F(ServicesTest, ScToolCreatesStartsQueriesStopsAndDeletes)
{
    const std::string sc = testsupport::ProgramPath("platform") + " sc ";
    std::string output;
    // Each run replaces the shared `output`, so its checks must come before the next run.
    auto run = [&](const std::string& command) {
        output.clear();
        return testsupport::RunCommand(sc + command, &output);
    };
    // In the sc syntax the equals sign belongs to the option's name and the value is a separate
    // word, so the space after it is needed.
    EXPECT_EQ(run("create helper binPath= '" + HelperPath() + "' start= demand DisplayName= Helper"), 0);
    EXPECT_EQ(output, "[SC] CreateService SUCCESS\n");
    EXPECT_EQ(run("query helper"), 0);
    // 1 and 4 are the values of SERVICE_STOPPED and SERVICE_RUNNING, printed with their names.
    EXPECT_NE(output.find("STATE : 1  STOPPED"), std::string::npos) << output;
    EXPECT_EQ(run("start helper"), 0);
    ASSERT_TRUE(WaitForState(kName, SERVICE_RUNNING));
    EXPECT_EQ(run("query helper"), 0);
    EXPECT_NE(output.find("STATE : 4  RUNNING"), std::string::npos) << output;
    // Taken before the stop, because a stopped service reports process 0 and the wait below needs
    // the real number.
    const DWORD pid = Query(kName).dwProcessId;
    EXPECT_EQ(run("stop helper"), 0);
    ASSERT_TRUE(WaitForState(kName, SERVICE_STOPPED));
    ASSERT_TRUE(WaitForProcessExit(pid));
    EXPECT_EQ(run("delete helper"), 0);
    // The failure is printed on standard error, so it is merged into the captured output. 1060 is
    // ERROR_SERVICE_DOES_NOT_EXIST.
    EXPECT_NE(testsupport::RunCommand(sc + "query helper 2>&1", &output, true), 0);
    EXPECT_NE(output.find("FAILED 1060"), std::string::npos) << output;
}

TEST_F(ServicesTest, ScToolOnADamagedRegistryReportsTheRegistryError)
{
    const std::string sc = testsupport::ProgramPath("platform") + " sc ";
    std::string output;
    ASSERT_EQ(testsupport::RunCommand(sc + "create helper binPath= '" + HelperPath() + "'", &output), 0) << output;
    const std::string file = platform::RegistryFilePath();
    // The bad line is appended after the intact entries, so the service is still in the file and
    // only the reading of it can fail.
    testsupport::WriteFile(file, testsupport::ReadFile(file) + "this line is not a registry line\n");
    for (const char* command : {"start helper", "query helper", "stop helper"}) {
        SCOPED_TRACE(command);
        EXPECT_NE(testsupport::RunCommand(sc + command + " 2>&1", &output, true), 0);
        // 1015 is ERROR_REGISTRY_CORRUPT.
        EXPECT_NE(output.find("FAILED 1015"), std::string::npos) << output;
        // 1060 would tell the user that the service does not exist, while its entry is still
        // there.
        EXPECT_EQ(output.find("1060"), std::string::npos) << output;
    }
}

// Services call and are called through sockets under the machine root: one of
// the longest root whose socket paths fit starts, one byte more is refused
// before any program runs, with the reason on standard error and in the log.
TEST_F(ServicesTest, ARootTooLongForTheSocketsOfCallsIsRefusedAtStart)
{
    const std::string sc = testsupport::ProgramPath("platform") + " sc ";
    // "<root>/com/<uid>/<pid>.<16 hex digits>", a pid of up to 7 digits, in a
    // socket path of 107 bytes.
    const size_t longest = 107 - ("/com/" + std::to_string(geteuid()) + "/").size() - (7 + 1 + 16);
    // The 2 is the slash and the digit added below. The lengths are unsigned, so without this
    // check the padding could wrap round to a huge number.
    ASSERT_LT(root_.path().size() + 2, longest) << "the test's own root is already too long";
    for (const size_t extra : {size_t{0}, size_t{1}}) {
        SCOPED_TRACE(extra);
        // The digit gives each round a directory of its own. With a limit of 73 and a test root of
        // 40 bytes, round 0 adds "/0" and 31 times 'r' and comes to 73; round 1 adds one more and
        // comes to 74.
        const std::string root =
            root_.path() + "/" + std::to_string(extra) + std::string(longest + extra - root_.path().size() - 2, 'r');
        ASSERT_EQ(root.size(), longest + extra);
        // The sc processes inherit this variable, so it is set before the create to put the entry
        // and its start in the same root.
        setenv("PLATFORM_ROOT", root.c_str(), 1);
        std::string output;
        // Creating succeeds even in the root that is too long; only the start is refused.
        ASSERT_EQ(testsupport::RunCommand(sc + "create helper binPath= '" + HelperPath() + "'", &output), 0) << output;
        output.clear();
        const int started = testsupport::RunCommand(sc + "start helper 2>&1", &output, true);
        if (extra == 0) {
            EXPECT_EQ(started, 0) << output;
            EXPECT_TRUE(WaitForState(kName, SERVICE_RUNNING));
            const DWORD pid = Query(kName).dwProcessId;
            EXPECT_EQ(testsupport::RunCommand(sc + "stop helper", &output), 0) << output;
            EXPECT_TRUE(WaitForState(kName, SERVICE_STOPPED));
            EXPECT_TRUE(WaitForProcessExit(pid));
            continue;
        }
        const std::string reason = "The helper service failed to start: the machine root " + root +
                                   " is too long for the sockets of calls between processes";
        EXPECT_NE(started, 0);
        // Finding the text at position 0 means that the output begins with it, so nothing may be
        // printed before the reason.
        EXPECT_EQ(output.rfind(reason, 0), 0u) << output;
        EXPECT_NE(output.find("use a machine root of at most " + std::to_string(longest) + " bytes.\n"),
                  std::string::npos)
            << output;
        // 206 is ERROR_FILENAME_EXCED_RANGE, the code that the service's status must hold as well.
        EXPECT_NE(output.find("[SC] StartService FAILED 206:"), std::string::npos) << output;
        const SERVICE_STATUS_PROCESS status = Query(kName);
        EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
        EXPECT_EQ(status.dwWin32ExitCode, DWORD(ERROR_FILENAME_EXCED_RANGE));
        EXPECT_EQ(status.dwProcessId, 0u);
        EXPECT_FALSE(testsupport::FileExists(root + "/services/helper/output.log")) << "no program ran";
        const std::vector<platform::EventRecord> records = Events("Service Control Manager");
        ASSERT_EQ(records.size(), 1u);
        // 7000 is the number under which Windows logs a service that failed to start.
        EXPECT_EQ(records[0].eventId, 7000u);
        EXPECT_EQ(records[0].type, EVENTLOG_ERROR_TYPE);
        ASSERT_EQ(records[0].strings.size(), 1u);
        EXPECT_EQ(platform::Narrow(records[0].strings[0]).rfind(reason, 0), 0u);
    }
}

}  // namespace
