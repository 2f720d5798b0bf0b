// `platform firewall`: the firewall host in the foreground (until SIGINT or
// SIGTERM), as the service `firewall` of the service manager (--service), or
// its registration (--install: the flags become the settings and the service
// is created; --uninstall).
#include <signal.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Fwx/FirewallCore.h"
#include "Platform/Services/Services.h"
#include "Platform/Tools/Tool.h"
#include "Platform/Windows.h"

namespace fwx {
namespace {

// Identifies the service when it is created, opened for deletion and given its control handler.
// RunService spells the same name in its table.
constexpr const WCHAR* kServiceName = u"firewall";

const platform::CommandUsage kUsage(
    "platform firewall",
    "platform firewall [--socks ADDR:PORT|off] [--transparent ADDR:PORT|off]\n"
    "                         [--forward LISTEN=DEST]... [--http-ports LIST] [--ftp-ports LIST]\n"
    "                         [--filter CLSID]... [--max-connections N] [--read-size N]\n"
    "                         [--idle-seconds N] [--threads N] [--fail-connect]\n"
    "                         [--fail-server-read-after N]\n"
    "                         [--install | --uninstall | --service]\n"
    "  runs the firewall host in the foreground until interrupted; --install stores the\n"
    "  flags as the settings of the service \"firewall\" and creates it, --uninstall removes\n"
    "  both, --service is how the service manager runs it. Flags not given keep the stored\n"
    "  settings.\n");

// Called after Start has succeeded, so "ready" tells a waiting script that the listed fronts are
// up. The flush matters when stdout is a pipe or a file, where the lines would otherwise sit in
// the buffer.
void PrintFronts(FirewallCore& host)
{
    for (const auto& [name, address] : host.Fronts()) std::printf("%s %s\n", name.c_str(), FormatEndpoint(address).c_str());
    std::printf("ready\n");
    std::fflush(stdout);
}

int RunForeground(const FirewallSettings& settings)
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Blocked before any thread starts, so that only sigwait takes them.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // Threads inherit the signal mask of the one that creates them, so the host must not be
    // started before the mask is set.
    FirewallCore host(settings);
    std::string error;
    if (FAILED(host.Start(&error))) {
        std::fprintf(stderr, "platform firewall: %s\n", error.c_str());
        return 1;
    }
    PrintFronts(host);
    int signal = 0;
    // Parks this thread until SIGINT or SIGTERM arrives. Because it returns normally, the host is
    // stopped in ordinary code and not inside a signal handler.
    sigwait(&signals, &signal);
    host.Stop();
    return 0;
}

// The service: the settings come from the registry alone.
SERVICE_STATUS_HANDLE g_status = nullptr;
// Created by RunService before the dispatcher starts, set by ServiceHandler and awaited by
// ServiceMain.
HANDLE g_stop = nullptr;
// Carries a start failure from ServiceMain, which returns nothing, to RunService for the process's
// exit code.
DWORD g_exitCode = 0;

void Report(DWORD state, DWORD exitCode = 0)
{
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    // Stop is accepted only while running, so the manager does not send it during start-up or once
    // a stop is under way.
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    status.dwWin32ExitCode = exitCode;
    status.dwWaitHint = 10000;
    SetServiceStatus(g_status, &status);
}

// Only signals the event and returns, leaving the work of stopping to ServiceMain, so the
// manager's control call is not held up.
void WINAPI ServiceHandler(DWORD control)
{
    if (control == SERVICE_CONTROL_STOP) {
        Report(SERVICE_STOP_PENDING);
        SetEvent(g_stop);
    }
}

// Reports start pending, builds the host, reports running and sleeps until the stop event. Both
// failure paths record g_exitCode and report stopped before returning.
void WINAPI ServiceMain(DWORD, LPWSTR*)
{
    g_status = RegisterServiceCtrlHandlerW(kServiceName, ServiceHandler);
    // Without a status handle nothing can be reported, so there is nothing to do but return.
    if (!g_status) return;
    Report(SERVICE_START_PENDING);
    FirewallSettings settings;
    std::string error;
    // Starts from the struct's defaults and the registry; flags given along with --service do not
    // reach this point.
    if (!ReadSettings(&settings, &error)) {
        std::fprintf(stderr, "platform firewall: %s\n", error.c_str());
        g_exitCode = ERROR_SERVICE_SPECIFIC_ERROR;
        Report(SERVICE_STOPPED, g_exitCode);
        return;
    }
    FirewallCore host(settings);
    if (FAILED(host.Start(&error))) {
        std::fprintf(stderr, "platform firewall: %s\n", error.c_str());
        g_exitCode = ERROR_SERVICE_SPECIFIC_ERROR;
        Report(SERVICE_STOPPED, g_exitCode);
        return;
    }
    PrintFronts(host);
    Report(SERVICE_RUNNING);
    // The event is manual-reset, so a stop that arrives between the running report and this wait
    // is not lost.
    WaitForSingleObject(g_stop, INFINITE);
    host.Stop();
    Report(SERVICE_STOPPED);
}

// Blocks in the dispatcher until the service has stopped. Ordinary command lines do not come here,
// since the dispatcher fails in a process the service manager did not start.
int RunService()
{
    g_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The table entry takes a pointer to non-const characters, so the name is a local array here
    // instead of kServiceName.
    WCHAR name[] = u"firewall";
    const SERVICE_TABLE_ENTRYW table[] = {{name, ServiceMain}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherW(table)) {
        std::fprintf(stderr, "platform firewall: --service runs under the service manager (%s)\n",
                     platform::Win32ErrorText(GetLastError()).c_str());
        return 1;
    }
    CloseHandle(g_stop);
    return g_exitCode ? 1 : 0;
}

// Creates the service and then stores the settings. Running it again on an installed service is
// not an error: it only rewrites the settings.
int Install(const FirewallSettings& settings)
{
    char self[4096];
    // readlink does not terminate the text, so one byte of the buffer is kept back for the null.
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return 1;
    self[length] = '\0';
    // The quotes keep a path with spaces in one piece when the command line is split. The rest
    // makes the service start this same tool in its --service mode.
    const std::u16string path = u"\"" + platform::Widen(self) + u"\" firewall --service";
    // The service first: its key holds the settings' key.
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager) return 1;
    SC_HANDLE service = CreateServiceW(manager, kServiceName, u"Firewall host", SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                       path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    // Registered already: only the settings change.
    const DWORD failure = service || GetLastError() == ERROR_SERVICE_EXISTS ? 0 : GetLastError();
    // The error was saved above because closing the handles may change the last error.
    if (service) CloseServiceHandle(service);
    CloseServiceHandle(manager);
    if (failure) {
        std::fprintf(stderr, "platform firewall: cannot create the service: %s\n", platform::Win32ErrorText(failure).c_str());
        return 1;
    }
    std::string error;
    if (!WriteSettings(settings, &error)) {
        std::fprintf(stderr, "platform firewall: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

// The exit code reflects the deletion of the service alone. The settings are removed even when the
// service could not be opened or deleted.
int Uninstall()
{
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager) return 1;
    SC_HANDLE service = OpenServiceW(manager, kServiceName, SERVICE_ALL_ACCESS);
    const bool deleted = service && DeleteService(service);
    if (service) CloseServiceHandle(service);
    CloseServiceHandle(manager);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kSettingsKey);
    return deleted ? 0 : 1;
}

// Lays the flags over the stored settings before choosing a mode, so --install with one flag
// changes that setting and writes the others back as they were.
int FirewallMain(const std::vector<std::string>& args)
{
    FirewallSettings settings;
    std::string error;
    if (!ReadSettings(&settings, &error)) return kUsage.Fail(error);
    std::vector<std::string> rest;
    if (!ApplyFlags(args, &settings, &rest, &error)) return kUsage.Wrong(error);
    if (platform::AsksForHelp(rest)) return kUsage.Help();
    // Nothing is left once the settings flags are taken out, which means the foreground run.
    if (rest.empty()) return RunForeground(settings);
    if (rest.size() > 1) return kUsage.Wrong("one of --install, --uninstall and --service at a time");
    if (rest[0] == "--service") return RunService();
    if (rest[0] == "--install") return Install(settings);
    if (rest[0] == "--uninstall") return Uninstall();
    // rfind with position 0 tests only the start of the text, so this chooses the wording by a
    // leading dash.
    return kUsage.Wrong((rest[0].rfind("-", 0) == 0 ? "unknown flag " : "unexpected argument ") + rest[0]);
}

// FirewallMain is reached through this object, constructed at static initialization; nothing here
// calls it directly.
const platform::PlatformToolRegistration registration("firewall", "the firewall host for the application filters",
                                                      FirewallMain);

}  // namespace
}  // namespace fwx
