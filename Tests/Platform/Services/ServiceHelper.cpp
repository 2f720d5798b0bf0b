// A service program for the tests of the service control manager. Its
// arguments (from its ImagePath) say how it behaves:
//   exit          ends at once without connecting to the manager
//   pausable      accepts pause and continue besides stop
//   exitcode=N    reports N as its Win32 exit code when it stops
//   fdlimit       leaves the dispatcher four descriptors: its control
//                 socket and its wake-up pipe fit, its signal pipe does not;
//                 prints whether that socket was closed after the failure
// Every control its handler receives is written to the event log (source
// "ServiceHelper", event id = the control). Started by hand, it prints the
// dispatcher's error and ends with 1.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "Platform/Windows.h"

namespace {

SERVICE_STATUS_HANDLE g_handle = nullptr;
SERVICE_STATUS g_status{};
std::mutex g_lock;
HANDLE g_stop = nullptr;
bool g_pausable = false;
DWORD g_exitCode = 0;

void Report(DWORD state)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_status.dwCurrentState = state;
    SetServiceStatus(g_handle, &g_status);
}

void Note(DWORD control)
{
    HANDLE source = RegisterEventSourceW(nullptr, u"ServiceHelper");
    LPCWSTR strings[1] = {u"control"};
    ReportEventW(source, EVENTLOG_INFORMATION_TYPE, 0, control, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSourceW(source);
}

void WINAPI Handler(DWORD control)
{
    Note(control);
    if (control == SERVICE_CONTROL_STOP) {
        Report(SERVICE_STOP_PENDING);
        SetEvent(g_stop);
    } else if (control == SERVICE_CONTROL_PAUSE) {
        Report(SERVICE_PAUSED);
    } else if (control == SERVICE_CONTROL_CONTINUE) {
        Report(SERVICE_RUNNING);
    }
}

void WINAPI HelperMain(DWORD, LPWSTR*)
{
    g_handle = RegisterServiceCtrlHandlerW(u"helper", Handler);
    g_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    g_status.dwControlsAccepted = SERVICE_ACCEPT_STOP | (g_pausable ? SERVICE_ACCEPT_PAUSE_CONTINUE : 0);
    Report(SERVICE_START_PENDING);
    Report(SERVICE_RUNNING);
    WaitForSingleObject(g_stop, INFINITE);
    g_status.dwWin32ExitCode = g_exitCode;
    Report(SERVICE_STOPPED);
}

// The dispatcher with four descriptors left: the registry is read before, so
// three go to the control socket and the wake-up pipe, and the signal pipe
// after them cannot be made. (Before the socket, reading the process's start
// time may briefly need all four: the sanitizers' checks make a pipe.)
int DispatchWithOneDescriptor(const SERVICE_TABLE_ENTRYW* table)
{
    HKEY key = nullptr;
    RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\helper", 0, KEY_READ, &key);
    RegCloseKey(key);
    const int next = dup(0);
    close(next);
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    const rlimit tight{static_cast<rlim_t>(next + 4), limit.rlim_max};
    setrlimit(RLIMIT_NOFILE, &tight);
    const BOOL dispatched = StartServiceCtrlDispatcherW(table);
    const DWORD error = GetLastError();
    setrlimit(RLIMIT_NOFILE, &limit);
    std::printf("dispatcher %s %u, descriptor %d %s\n", dispatched ? "ran" : "failed", static_cast<unsigned>(error),
                next, fcntl(next, F_GETFD) == -1 ? "closed" : "open");
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "exit") == 0) return 3;
        if (std::strcmp(argv[i], "pausable") == 0) g_pausable = true;
        if (std::strncmp(argv[i], "exitcode=", 9) == 0) g_exitCode = static_cast<DWORD>(std::atoi(argv[i] + 9));
    }
    g_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    WCHAR name[] = u"helper";
    const SERVICE_TABLE_ENTRYW table[] = {{name, HelperMain}, {nullptr, nullptr}};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "fdlimit") == 0) return DispatchWithOneDescriptor(table);
    }
    if (!StartServiceCtrlDispatcherW(table)) {
        std::printf("dispatcher failed %u\n", static_cast<unsigned>(GetLastError()));
        return 1;
    }
    CloseHandle(g_stop);
    return 0;
}
