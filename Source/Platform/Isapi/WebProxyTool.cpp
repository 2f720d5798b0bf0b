// `platform webproxy`: the forward HTTP proxy that runs the web filters. In
// the foreground it prints the address it listens on and runs until SIGINT
// or SIGTERM; with --service it is the service "webproxy" of the service
// manager (`platform sc start webproxy`).
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "Platform/Base/LastError.h"
#include "Platform/Base/Machine.h"
#include "Platform/Base/Strings.h"
#include "Platform/Isapi/ProxyServer.h"
#include "Platform/Isapi/WebProxySettings.h"
#include "Platform/Services/Services.h"
#include "Platform/Tools/Tool.h"

namespace webproxy {
namespace {

// A connection still inside a filter after this long keeps the filters loaded
// and the process ends without unloading them.
constexpr int kDrainMs = 15000;

ProxyServer* g_server = nullptr;  // for the signal handler and the service's control handler
WebProxySettings g_settings;
SERVICE_STATUS_HANDLE g_status = nullptr;
std::mutex g_statusLock;

void Report(DWORD state, DWORD exitCode = 0)
{
    if (g_status == nullptr) return;
    std::lock_guard<std::mutex> guard(g_statusLock);
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    status.dwWin32ExitCode = exitCode;
    SetServiceStatus(g_status, &status);
}

void OnSignal(int)
{
    if (g_server != nullptr) g_server->Stop();
}

// Loads the filters, listens and serves until stopped. 0, or 1 with a
// message on standard error and in the log.
int RunProxy(bool announce)
{
    ProxyLog log(platform::MachinePath("webproxy.log"));
    FilterSet filters;
    std::string error;
    if (!filters.Load(g_settings.filters, &error)) {
        std::fprintf(stderr, "webproxy: %s\n", error.c_str());
        log.write("not started: " + error);
        return 1;
    }
    int code = 0;
    {
        ProxyServer server(filters, g_settings.options, log);
        if (!server.Listen(g_settings.listen, &error)) {
            std::fprintf(stderr, "webproxy: %s\n", error.c_str());
            log.write("not started: " + error);
            return 1;
        }
        g_server = &server;
        std::string names;
        for (const auto& f : filters.filters()) names += " " + f->path();
        log.write("listening on " + server.address() + (names.empty() ? ", no filter" : ", filters:" + names));
        if (announce) {
            std::printf("webproxy: listening on %s\n", server.address().c_str());
            std::fflush(stdout);
        }
        Report(SERVICE_RUNNING);
        server.Run();
        Report(SERVICE_STOP_PENDING);
        const bool drained = server.Drain(kDrainMs);
        g_server = nullptr;
        if (!drained) {
            // A thread still runs filter code: unloading it now would pull
            // the code from under it.
            log.write("stopped with connections still running; the filters stay loaded");
            Report(SERVICE_STOPPED);
            std::fflush(nullptr);
            _exit(0);
        }
        log.write("stopped");
    }
    filters.Unload();
    return code;
}

void Handler(DWORD control)
{
    if (control == SERVICE_CONTROL_STOP && g_server != nullptr) {
        Report(SERVICE_STOP_PENDING);
        g_server->Stop();
    }
}

void ServiceMain(DWORD, LPWSTR*)
{
    g_status = RegisterServiceCtrlHandlerW(kServiceName, Handler);
    Report(SERVICE_START_PENDING);
    const int code = RunProxy(false);
    Report(SERVICE_STOPPED, code == 0 ? 0 : ERROR_SERVICE_SPECIFIC_ERROR);
}

const platform::CommandUsage kUsage(
    "platform webproxy",
    "platform webproxy [--listen ADDR:PORT] [--filter LIBRARY]... [--service]\n"
    "  a forward HTTP proxy that runs the web filters LIBRARY (ISAPI filters); in the\n"
    "  foreground until interrupted, or with --service as the service \"webproxy\" of the\n"
    "  service manager. Flags not given take the service's settings (HKLM\\SYSTEM\\\n"
    "  CurrentControlSet\\Services\\webproxy\\Parameters: Listen, Filters).\n");

int Main(const std::vector<std::string>& args)
{
    if (platform::AsksForHelp(args)) return kUsage.Help();
    ReadRegistrySettings(&g_settings);
    std::string error;
    if (!ParseCommandLine(args, &g_settings, &error)) return kUsage.Wrong(error);
    // A client that goes away must not end the proxy.
    signal(SIGPIPE, SIG_IGN);
    if (g_settings.service) {
        std::u16string name = kServiceName;
        SERVICE_TABLE_ENTRYW table[] = {{name.data(), ServiceMain}, {nullptr, nullptr}};
        if (!StartServiceCtrlDispatcherW(table)) {
            std::fprintf(stderr, "webproxy: --service works only when the service manager starts it (%s)\n",
                         platform::Win32ErrorText(GetLastError()).c_str());
            return 1;
        }
        return 0;
    }
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    return RunProxy(true);
}

const platform::PlatformToolRegistration kRegistration("webproxy", "forward HTTP proxy that runs web filters", Main);

}  // namespace
}  // namespace webproxy
