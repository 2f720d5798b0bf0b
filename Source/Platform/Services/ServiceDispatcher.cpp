// The service's side: the dispatcher that connects a started program to the
// stand-in manager, runs ServiceMain on a thread of its own and delivers
// controls to the handler on the calling thread; SetServiceStatus, which
// publishes the status to every caller.
//
// Controls arrive on the service's control socket, and SIGTERM as a stop: its
// signal handler only writes a byte to a pipe that the control loop reads.
#include "Platform/Internal/Posix.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

#include "Platform/Base/Strings.h"
#include "Platform/Base/Handles.h"
#include "Platform/Kernel/Threads.h"
#include "Platform/Kernel/Waits.h"
#include "Platform/Services/ServiceInternal.h"

namespace platform::services {
namespace {

constexpr int kReadRequestMs = 5000;

struct ServiceProcess {
    std::mutex lock;
    std::u16string name;
    SERVICE_STATUS status{};
    DWORD processId = 0;
    uint64_t processStart = 0;
    LPHANDLER_FUNCTION handler = nullptr;
    bool stopped = false;
    posix::ScopedFd wakeRead;
    posix::ScopedFd wakeWrite;
    // What ServiceMain is called with.
    LPSERVICE_MAIN_FUNCTIONW main = nullptr;
    std::vector<std::u16string> arguments;
    std::vector<LPWSTR> argv;
};

std::mutex g_lock;
ServiceProcess* g_service = nullptr;
int g_signalWrite = -1;

void OnTerminate(int)
{
    const int saved = errno;
    const char byte = 1;
    if (g_signalWrite >= 0) (void)!write(g_signalWrite, &byte, 1);
    errno = saved;
}

// The pipe from the starter, when this process was started as a service.
int StarterPipe()
{
    const char* name = getenv(kServiceNameVariable);
    const char* pipeText = getenv(kStartPipeVariable);
    if (!name || !*name || !pipeText) return -1;
    char* end = nullptr;
    const long fd = std::strtol(pipeText, &end, 10);
    struct stat info {};
    if (*end != 0 || fd < 3 || fd > 65535 || fstat(static_cast<int>(fd), &info) != 0 || !S_ISFIFO(info.st_mode))
        return -1;
    return static_cast<int>(fd);
}

void Publish(ServiceProcess& service)
{
    ServiceRecord record;
    record.status = service.status;
    record.processId = service.processId;
    record.processStart = service.processStart;
    WriteServiceRecord(service.name, record);
}

std::vector<std::u16string> StartArguments(const std::u16string& name)
{
    std::vector<std::u16string> arguments{name};
    const std::string file = ServiceFolder(name) + "/arguments";
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) arguments.push_back(Widen(line));
    unlink(file.c_str());
    return arguments;
}

// Whether the service takes the control now; 0 or the error the controller gets.
DWORD Admit(const SERVICE_STATUS& now, DWORD control, bool hasHandler)
{
    if (now.dwCurrentState == SERVICE_STOPPED) return ERROR_SERVICE_NOT_ACTIVE;
    if (!hasHandler) return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    if (control == SERVICE_CONTROL_INTERROGATE || (control >= 128 && control <= 255)) return ERROR_SUCCESS;
    DWORD accept = 0;
    if (control == SERVICE_CONTROL_STOP) accept = SERVICE_ACCEPT_STOP;
    if (control == SERVICE_CONTROL_PAUSE || control == SERVICE_CONTROL_CONTINUE) accept = SERVICE_ACCEPT_PAUSE_CONTINUE;
    if (control == SERVICE_CONTROL_SHUTDOWN) accept = SERVICE_ACCEPT_SHUTDOWN;
    if (accept == 0 || !(now.dwControlsAccepted & accept)) return ERROR_INVALID_SERVICE_CONTROL;
    if (now.dwCurrentState == SERVICE_START_PENDING || now.dwCurrentState == SERVICE_STOP_PENDING)
        return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    return ERROR_SUCCESS;
}

// Calls the handler when the control is admitted; answers the status after it.
DWORD Deliver(ServiceProcess& service, DWORD control, SERVICE_STATUS& after)
{
    LPHANDLER_FUNCTION handler = nullptr;
    SERVICE_STATUS now{};
    {
        std::lock_guard<std::mutex> guard(service.lock);
        handler = service.handler;
        now = service.status;
    }
    const DWORD error = Admit(now, control, handler != nullptr);
    if (error == ERROR_SUCCESS) handler(control);
    std::lock_guard<std::mutex> guard(service.lock);
    after = service.status;
    return error;
}

// Only this user and root may control the service.
bool PeerMayControl(int connection)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return false;
    return peer.uid == geteuid() || peer.uid == 0;
}

// The requests on the control socket. No caller may hold the loop: a caller
// who may not control the service is answered as it is accepted, before any
// of its bytes is read; the others are read as their bytes arrive, without
// blocking, and dropped when the request is not whole within five seconds;
// at most 64 wait at a time, the oldest going first. A spare descriptor lets
// one request in when the process has run out of descriptors (a flood of
// connections elsewhere in it), so that a stop always gets through.
class ControlRequests {
public:
    ControlRequests(ServiceProcess& service, int listener) : service_(service), listener_(listener) {}
    ~ControlRequests()
    {
        for (Pending& pending : pending_) close(pending.fd);
    }
    ControlRequests(const ControlRequests&) = delete;
    ControlRequests& operator=(const ControlRequests&) = delete;

    // The descriptors to wait on after the loop's own, and for how long.
    void addTo(std::vector<pollfd>& fds, int& timeoutMs) const
    {
        const auto now = Clock::now();
        timeoutMs = -1;
        if (listenerPaused_) timeoutMs = kNoDescriptorMs;
        for (const Pending& pending : pending_) {
            fds.push_back({pending.fd, POLLIN, 0});
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(pending.deadline - now).count();
            const int wait = left > 0 ? static_cast<int>(left) : 0;
            if (timeoutMs < 0 || wait < timeoutMs) timeoutMs = wait;
        }
    }
    bool listening() const { return !listenerPaused_; }

    void accept()
    {
        int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (connection < 0 && (errno == EMFILE || errno == ENFILE) && reserve_) {
            reserve_.reset();
            connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        }
        if (connection < 0) {
            // Nothing to spare: wait a little for descriptors instead of spinning.
            listenerPaused_ = errno == EMFILE || errno == ENFILE;
            return;
        }
        listenerPaused_ = false;
        if (!PeerMayControl(connection)) {
            Answer(connection, ERROR_ACCESS_DENIED, status());
            finish(connection);
            return;
        }
        if (pending_.size() >= kMaxPending) {
            finish(pending_.front().fd);
            pending_.erase(pending_.begin());
        }
        pending_.push_back({connection, 0, 0, Clock::now() + std::chrono::milliseconds(kReadRequestMs)});
    }

    // Reads what arrived on the waiting connections (their entries start at
    // `first` in `fds`), serves whole requests and drops late ones.
    void read(const std::vector<pollfd>& fds, size_t first)
    {
        const auto now = Clock::now();
        std::vector<Pending> waiting;
        for (size_t i = 0; i < pending_.size(); ++i) {
            Pending pending = pending_[i];
            const bool readable = first + i < fds.size() && fds[first + i].revents != 0;
            if (readable) {
                auto* bytes = reinterpret_cast<char*>(&pending.control);
                const ssize_t n = recv(pending.fd, bytes + pending.got, sizeof pending.control - pending.got, 0);
                if (n > 0) pending.got += static_cast<size_t>(n);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                    finish(pending.fd);
                    continue;
                }
            }
            if (pending.got == sizeof pending.control) {
                SERVICE_STATUS after{};
                const DWORD error = Deliver(service_, pending.control, after);
                Answer(pending.fd, error, after);
                finish(pending.fd);
            } else if (now >= pending.deadline) {
                finish(pending.fd);
            } else {
                waiting.push_back(pending);
            }
        }
        pending_ = std::move(waiting);
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t kMaxPending = 64;
    static constexpr int kNoDescriptorMs = 100;
    struct Pending {
        int fd;
        size_t got;
        DWORD control;
        Clock::time_point deadline;
    };

    SERVICE_STATUS status()
    {
        std::lock_guard<std::mutex> guard(service_.lock);
        return service_.status;
    }
    static void Answer(int connection, DWORD error, const SERVICE_STATUS& after)
    {
        unsigned char frame[sizeof(DWORD) + sizeof(SERVICE_STATUS)];
        std::memcpy(frame, &error, sizeof error);
        std::memcpy(frame + sizeof error, &after, sizeof after);
        // A new socket's buffer takes the reply whole; a caller that does
        // not read it loses it.
        (void)!send(connection, frame, sizeof frame, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    // Closes a connection; the spare descriptor comes back once one is free.
    void finish(int connection)
    {
        close(connection);
        if (!reserve_) reserve_.reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
    }

    ServiceProcess& service_;
    const int listener_;
    std::vector<Pending> pending_;
    posix::ScopedFd reserve_{open("/dev/null", O_RDONLY | O_CLOEXEC)};
    bool listenerPaused_ = false;
};

// SIGTERM is a stop. While the service is already stopping it is ignored; a
// service that cannot take a stop ends as SIGTERM always ends a process.
void StopOnSignal(ServiceProcess& service)
{
    SERVICE_STATUS after{};
    const DWORD error = Deliver(service, SERVICE_CONTROL_STOP, after);
    if (error == ERROR_SUCCESS || after.dwCurrentState == SERVICE_STOP_PENDING ||
        after.dwCurrentState == SERVICE_STOPPED)
        return;
    signal(SIGTERM, SIG_DFL);
    raise(SIGTERM);
}

void ControlLoop(ServiceProcess& service, int listener, int signalRead)
{
    ControlRequests requests(service, listener);
    std::vector<pollfd> fds;
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(service.lock);
            if (service.stopped) return;
        }
        fds = {{requests.listening() ? listener : -1, POLLIN, 0}, {signalRead, POLLIN, 0}, {service.wakeRead.get(), POLLIN, 0}};
        int timeoutMs = -1;
        requests.addTo(fds, timeoutMs);
        if (poll(fds.data(), fds.size(), timeoutMs) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        char drain[64];
        if (fds[2].revents) (void)!read(service.wakeRead.get(), drain, sizeof drain);
        if (fds[1].revents && read(signalRead, drain, sizeof drain) > 0) StopOnSignal(service);
        requests.read(fds, 3);
        if (fds[0].revents || !requests.listening()) requests.accept();
    }
}

DWORD WINAPI RunServiceMain(LPVOID parameter)
{
    auto* service = static_cast<ServiceProcess*>(parameter);
    service->main(static_cast<DWORD>(service->argv.size()), service->argv.data());
    return 0;
}

const SERVICE_TABLE_ENTRYW* ChooseEntry(const SERVICE_TABLE_ENTRYW* table, std::u16string_view name)
{
    for (const SERVICE_TABLE_ENTRYW* e = table; e->lpServiceName; ++e) {
        if (WideCompareNoCase(e->lpServiceName, name) == 0) return e;
    }
    // A program of its own serves its one service, whatever its name.
    return table;
}

// The process's one service, known to the control functions from Dispatch
// until it ends; forgotten again when the dispatcher cannot start.
class ServiceRegistration {
public:
    ServiceRegistration() = default;
    ~ServiceRegistration()
    {
        if (!kept_) {
            std::lock_guard<std::mutex> guard(g_lock);
            g_service = nullptr;
        }
    }
    ServiceRegistration(const ServiceRegistration&) = delete;
    ServiceRegistration& operator=(const ServiceRegistration&) = delete;
    void keep() { kept_ = true; }

private:
    bool kept_ = false;
};

DWORD Dispatch(const SERVICE_TABLE_ENTRYW* table)
{
    posix::ScopedFd starter(StarterPipe());
    if (!starter) return ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
    auto owned = std::make_unique<ServiceProcess>();
    ServiceProcess* const service = owned.get();
    {
        std::lock_guard<std::mutex> guard(g_lock);
        if (g_service) return ERROR_SERVICE_ALREADY_RUNNING;
        g_service = service;
    }
    ServiceRegistration registration;
    service->name = Widen(getenv(kServiceNameVariable));
    unsetenv(kServiceNameVariable);
    unsetenv(kStartPipeVariable);
    const SERVICE_TABLE_ENTRYW* entry = ChooseEntry(table, service->name);
    ServiceConfig config;
    ReadServiceConfig(service->name, config);
    service->processId = static_cast<DWORD>(getpid());
    service->processStart = ProcessStartTime(service->processId);
    service->status.dwServiceType = config.type;
    service->status.dwCurrentState = SERVICE_START_PENDING;
    service->main = entry->lpServiceProc;
    service->arguments = StartArguments(std::u16string(entry->lpServiceName));
    for (std::u16string& a : service->arguments) service->argv.push_back(a.data());

    const std::string socketPath = ControlSocketPath(service->name, service->processId);
    posix::ScopedFd listener(ListenControlSocket(socketPath));
    if (!listener) return GetLastError();
    int wake[2], signals[2];
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return Win32FromErrno(errno);
    service->wakeRead.reset(wake[0]);
    service->wakeWrite.reset(wake[1]);
    if (pipe2(signals, O_CLOEXEC | O_NONBLOCK) != 0) return Win32FromErrno(errno);
    const posix::ScopedFd signalRead(signals[0]);
    const posix::ScopedFd signalWrite(signals[1]);
    g_signalWrite = signalWrite.get();
    struct sigaction action {};
    action.sa_handler = OnTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    {
        std::lock_guard<std::mutex> guard(service->lock);
        Publish(*service);
    }
    // Connected: the starter may return.
    const char byte = 1;
    (void)!write(starter.get(), &byte, 1);
    starter.reset();

    const ScopedKernelHandle thread(CreateThread(nullptr, 0, RunServiceMain, service, 0, nullptr));
    const DWORD threadError = thread ? ERROR_SUCCESS : GetLastError();
    if (thread) ControlLoop(*service, listener.get(), signalRead.get());

    signal(SIGTERM, SIG_DFL);
    g_signalWrite = -1;
    listener.reset();
    unlink(socketPath.c_str());
    if (!thread) return threadError;
    // ServiceMain reports STOPPED as its last act; give it the time to return.
    // One that does not return keeps its service: it still reads the record.
    if (WaitForSingleObject(thread.get(), kRequestTimeoutMs) != WAIT_OBJECT_0) {
        registration.keep();
        (void)owned.release();
    }
    return ERROR_SUCCESS;
}

}  // namespace
}  // namespace platform::services

using namespace platform::services;

BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* serviceTable)
{
    if (!serviceTable || !serviceTable[0].lpServiceName || !serviceTable[0].lpServiceProc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const DWORD error = Dispatch(serviceTable);
    SetLastError(error);
    return error == ERROR_SUCCESS ? TRUE : FALSE;
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerW(LPCWSTR serviceName, LPHANDLER_FUNCTION handler)
{
    if (!serviceName || !handler) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_service) {
        SetLastError(ERROR_SERVICE_NOT_IN_EXE);
        return nullptr;
    }
    std::lock_guard<std::mutex> serviceGuard(g_service->lock);
    g_service->handler = handler;
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<SERVICE_STATUS_HANDLE>(g_service);
}

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE statusHandle, LPSERVICE_STATUS status)
{
    std::lock_guard<std::mutex> guard(g_lock);
    auto* service = reinterpret_cast<ServiceProcess*>(statusHandle);
    if (!service || service != g_service) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!status || status->dwCurrentState < SERVICE_STOPPED || status->dwCurrentState > SERVICE_PAUSED) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    std::lock_guard<std::mutex> serviceGuard(service->lock);
    service->status = *status;
    if (status->dwCurrentState == SERVICE_STOPPED) {
        service->status.dwControlsAccepted = 0;
        service->stopped = true;
    }
    Publish(*service);
    if (service->stopped) {
        const char byte = 1;
        (void)!write(service->wakeWrite.get(), &byte, 1);
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
