// StartServiceW: runs the service's program as a daemon and waits (bounded)
// until its dispatcher has connected.
//
// The program is started through two forks: the first child makes a new
// session and forks the daemon, then ends at once, so that the daemon belongs
// to no caller and leaves no zombie behind. Everything the children need is
// made before the first fork; after it they only make async-signal-safe calls.
#include "Platform/Internal/Posix.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "Platform/Base/Machine.h"
#include "Platform/Base/MultiString.h"
#include "Platform/Base/Strings.h"
#include "Platform/Files/Files.h"
#include "Platform/Log/EventLog.h"
#include "Platform/Remote/EndpointHousekeeping.h"
#include "Platform/Services/ServiceInternal.h"

extern char** environ;

namespace platform::services {
namespace {

using posix::ScopedFd;

// The service manager's record of a service it did not start.
constexpr DWORD kEventStartRefused = 7000;

// What the daemon is started with, made before forking.
struct LaunchPlan {
    std::string program;
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    std::string folder;  // the daemon's current folder: the machine root
    std::string output;  // standard output and error
};

std::u16string Expand(const std::u16string& text)
{
    const DWORD needed = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
    if (needed == 0) return text;
    std::u16string result(needed, u'\0');
    const DWORD written = ExpandEnvironmentStringsW(text.c_str(), result.data(), needed);
    if (written == 0 || written > needed) return text;
    result.resize(written - 1);
    return result;
}

DWORD MakePlan(std::u16string_view name, const ServiceConfig& config, DWORD argc, LPCWSTR* argv, LaunchPlan& plan)
{
    const std::vector<std::u16string> words = SplitCommandLine(Expand(config.imagePath));
    if (words.empty() || words[0].empty()) return ERROR_BAD_EXE_FORMAT;
    plan.program = NativePath(words[0]);
    plan.arguments.push_back(plan.program);
    for (size_t i = 1; i < words.size(); ++i) plan.arguments.push_back(Narrow(words[i]));
    // Start arguments go to ServiceMain, after the service's name.
    std::string startArguments;
    for (DWORD i = 0; i < argc && argv; ++i) startArguments += Narrow(argv[i] ? argv[i] : u"") + '\n';
    const std::string root = MachineRoot();
    const char* replaced[] = {"PLATFORM_ROOT=", kServiceNameVariable, kStartPipeVariable};
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string variable = *entry;
        bool drop = false;
        for (const char* prefix : replaced) {
            const std::string p = std::string(prefix).back() == '=' ? prefix : std::string(prefix) + "=";
            drop = drop || variable.compare(0, p.size(), p) == 0;
        }
        if (!drop) plan.environment.push_back(variable);
    }
    plan.environment.push_back("PLATFORM_ROOT=" + root);
    plan.environment.push_back(std::string(kServiceNameVariable) + "=" + Narrow(name));
    plan.folder = root;
    plan.output = ServiceFolder(name) + "/output.log";
    const std::string argumentsFile = ServiceFolder(name) + "/arguments";
    unlink(argumentsFile.c_str());
    if (!startArguments.empty()) {
        const ScopedFd fd(posix::RetryOnEintr(
            [&] { return open(argumentsFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600); }));
        if (!fd) return Win32FromErrno(errno);
        if (!posix::WriteAll(fd.get(), startArguments)) return ERROR_WRITE_FAULT;
    }
    return ERROR_SUCCESS;
}

// Forks the daemon. On success `processId` is the daemon's pid; the error is
// the Win32 form of why the program could not be run.
DWORD Launch(const LaunchPlan& plan, int startPipeWrite, DWORD& processId)
{
    std::vector<char*> argv;
    for (const std::string& a : plan.arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : plan.environment) envp.push_back(const_cast<char*>(e.c_str()));
    const std::string startPipe = std::string(kStartPipeVariable) + "=" + std::to_string(startPipeWrite);
    envp.push_back(const_cast<char*>(startPipe.c_str()));
    envp.push_back(nullptr);

    const ScopedFd input(open("/dev/null", O_RDONLY | O_CLOEXEC));
    const ScopedFd output(open(plan.output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (!input || !output) return Win32FromErrno(errno);
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return Win32FromErrno(errno);
    const ScopedFd reportRead(report[0]);
    ScopedFd reportWrite(report[1]);

    const pid_t child = fork();
    if (child < 0) return Win32FromErrno(errno);
    if (child == 0) {
        setsid();
        const pid_t daemon = fork();
        if (daemon != 0) _exit(daemon < 0 ? 1 : 0);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD, SIGQUIT}) signal(sig, SIG_DFL);
        dup2(input.get(), 0);
        dup2(output.get(), 1);
        dup2(output.get(), 2);
        fcntl(startPipeWrite, F_SETFD, 0);
        const pid_t self = getpid();
        write(reportWrite.get(), &self, sizeof self);
        int error = 0;
        if (chdir(plan.folder.c_str()) == 0) execve(plan.program.c_str(), argv.data(), envp.data());
        error = errno;
        write(reportWrite.get(), &error, sizeof error);
        _exit(127);
    }
    reportWrite.reset();
    int childStatus = 0;
    posix::RetryOnEintr([&] { return waitpid(child, &childStatus, 0); });
    pid_t daemon = 0;
    // The second fork failed.
    if (!posix::ReadExact(reportRead.get(), &daemon, sizeof daemon)) return ERROR_NOT_ENOUGH_MEMORY;
    int execError = 0;
    if (posix::ReadExact(reportRead.get(), &execError, sizeof execError)) return Win32FromErrno(execError);
    processId = static_cast<DWORD>(daemon);
    return ERROR_SUCCESS;
}

// Waits until the dispatcher writes its byte: ERROR_SUCCESS; the process ended
// or gave the pipe up: ERROR_PROCESS_ABORTED; the time ran out:
// ERROR_SERVICE_REQUEST_TIMEOUT.
DWORD AwaitDispatcher(int startPipeRead)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRequestTimeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return ERROR_SERVICE_REQUEST_TIMEOUT;
        pollfd p{startPipeRead, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) return ERROR_SERVICE_REQUEST_TIMEOUT;
        char byte = 0;
        const ssize_t n = posix::RetryOnEintr([&] { return read(startPipeRead, &byte, 1); });
        return n == 1 ? ERROR_SUCCESS : ERROR_PROCESS_ABORTED;
    }
}

void RecordStopped(std::u16string_view name, DWORD type, DWORD error)
{
    ServiceRecord record;
    record.status.dwServiceType = type;
    record.status.dwCurrentState = SERVICE_STOPPED;
    record.status.dwWin32ExitCode = error;
    WriteServiceRecord(name, record);
}

// The service manager's record of a start it refused (event 7000), and the
// same on standard error for whoever asked for the start.
void ReportStartRefused(std::u16string_view name, const std::string& reason)
{
    const std::string text = "The " + Narrow(name) + " service failed to start: " + reason + ".";
    std::fprintf(stderr, "%s\n", text.c_str());
    if (HANDLE source = RegisterEventSourceW(nullptr, u"Service Control Manager")) {
        const std::u16string wide = Widen(text);
        LPCWSTR strings[] = {wide.c_str()};
        ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, kEventStartRefused, nullptr, 1, 0, strings, nullptr);
        DeregisterEventSourceW(source);
    }
}

// A dependency that is a service of this machine must be running; one that is
// not installed here is part of the system (RPCSS: the COM transport needs no
// service of its own) and counts as running.
DWORD CheckDependencies(const std::u16string& list)
{
    for (const std::u16string& name : SplitMultiString(list)) {
        ServiceConfig dependency;
        if (!IsValidServiceName(name) || ReadServiceConfig(name, dependency) != ERROR_SUCCESS) continue;
        if (ReadServiceRecord(name).status.dwCurrentState != SERVICE_RUNNING) return ERROR_SERVICE_DEPENDENCY_FAIL;
    }
    return ERROR_SUCCESS;
}

DWORD StartService(std::u16string_view name, DWORD argc, LPCWSTR* argv)
{
    // One start at a time per service, across processes.
    posix::MachineLock lock;
    if (const DWORD error = lock.acquire(ServiceFolder(name) + "/start.lock", 0644); error != ERROR_SUCCESS)
        return error;
    if (ReadServiceRecord(name).status.dwCurrentState != SERVICE_STOPPED) return ERROR_SERVICE_ALREADY_RUNNING;
    ServiceConfig config;
    DWORD error = ReadServiceConfig(name, config);
    if (error != ERROR_SUCCESS) return error;
    if (config.startType == SERVICE_DISABLED) return ERROR_SERVICE_DISABLED;
    if ((error = CheckDependencies(config.dependencies)) != ERROR_SUCCESS) return error;
    // Services of this machine call and are called through sockets under the
    // machine root: in a root too long for them the program would run with
    // no endpoint, reachable by no one.
    std::string tooLong;
    if (!remote::MachineRootFitsEndpoints(&tooLong)) {
        ReportStartRefused(name, tooLong);
        RecordStopped(name, config.type, ERROR_FILENAME_EXCED_RANGE);
        return ERROR_FILENAME_EXCED_RANGE;
    }
    LaunchPlan plan;
    if ((error = MakePlan(name, config, argc, argv, plan)) != ERROR_SUCCESS) return error;
    RemoveStaleControlSockets(name);

    int start[2];
    if (pipe2(start, O_CLOEXEC) != 0) return Win32FromErrno(errno);
    const ScopedFd startRead(start[0]);
    ScopedFd startWrite(start[1]);
    DWORD processId = 0;
    if ((error = Launch(plan, startWrite.get(), processId)) != ERROR_SUCCESS) {
        RecordStopped(name, config.type, error);
        return error;
    }
    startWrite.reset();
    ServiceRecord pending;
    pending.status.dwServiceType = config.type;
    pending.status.dwCurrentState = SERVICE_START_PENDING;
    pending.processId = processId;
    pending.processStart = ProcessStartTime(processId);
    // The dispatcher may have written its own record already.
    if (ReadServiceRecord(name).processId != processId) WriteServiceRecord(name, pending);

    error = AwaitDispatcher(startRead.get());
    if (error != ERROR_SUCCESS) {
        // A program that never connects is ended, as the platform's manager does.
        if (error == ERROR_SERVICE_REQUEST_TIMEOUT && IsProcessAlive(processId, pending.processStart))
            kill(static_cast<pid_t>(processId), SIGTERM);
        RecordStopped(name, config.type, error);
    }
    return error;
}

}  // namespace

std::vector<std::u16string> SplitCommandLine(std::u16string_view line)
{
    std::vector<std::u16string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == u' ' || line[i] == u'\t')) ++i;
        if (i >= line.size()) break;
        std::u16string word;
        bool quoted = false;
        while (i < line.size() && (quoted || (line[i] != u' ' && line[i] != u'\t'))) {
            size_t slashes = 0;
            while (i < line.size() && line[i] == u'\\') {
                ++slashes;
                ++i;
            }
            if (i < line.size() && line[i] == u'"') {
                word.append(slashes / 2, u'\\');
                if (slashes % 2) {
                    word += u'"';
                } else {
                    quoted = !quoted;
                }
                ++i;
            } else {
                word.append(slashes, u'\\');
                if (i < line.size() && (quoted || (line[i] != u' ' && line[i] != u'\t'))) word += line[i++];
            }
        }
        words.push_back(std::move(word));
    }
    return words;
}

}  // namespace platform::services

BOOL StartServiceW(SC_HANDLE service, DWORD argc, LPCWSTR* argv)
{
    using namespace platform::services;
    SC_HANDLE__* handle = LookupServiceHandle(service);
    if (!handle || handle->manager) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!(handle->access & SERVICE_START)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    const DWORD error = StartService(handle->name, argc, argv);
    SetLastError(error);
    return error == ERROR_SUCCESS ? TRUE : FALSE;
}
