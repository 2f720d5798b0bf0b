// What the parts of the service control manager share: the handle record,
// the service's folder under the machine root, the status record that the
// service's process writes and every caller reads, and the control channel.
// Internal to the platform.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Platform/Services/Services.h"

struct SC_HANDLE__ {
    bool manager = false;
    DWORD access = 0;
    std::u16string name;  // the service's name as its key spells it
};

namespace platform::services {

// The registry key of every service, below HKEY_LOCAL_MACHINE.
inline constexpr const WCHAR* kServicesKey = u"SYSTEM\\CurrentControlSet\\Services";
// How long a starter waits for the dispatcher and a controller for the
// handler, as the platform's own manager does.
inline constexpr int kRequestTimeoutMs = 30000;

// Environment of a started service: its name and the pipe on which its
// dispatcher tells the starter that it is connected.
inline constexpr const char* kServiceNameVariable = "PLATFORM_SERVICE";
inline constexpr const char* kStartPipeVariable = "PLATFORM_SERVICE_START_FD";

// A service name that can name a key and a folder: 1-256 characters, no
// separators or control characters, not "." or "..".
bool IsValidServiceName(std::u16string_view name);
// services/<name in lower case> under the machine root (created).
std::string ServiceFolder(std::u16string_view name);

// The status of a service as its process last reported it.
struct ServiceRecord {
    SERVICE_STATUS status{};
    DWORD processId = 0;
    uint64_t processStart = 0;  // the process's start time, so a reused pid is not taken for it
};
// A record whose process is gone reads as STOPPED (with ERROR_PROCESS_ABORTED
// when it went without reporting that). No record: STOPPED.
ServiceRecord ReadServiceRecord(std::u16string_view name);
// Replaces the record atomically and appends it to the history.
void WriteServiceRecord(std::u16string_view name, const ServiceRecord& record);
// The start time of a live process (0 when there is none, or a zombie).
uint64_t ProcessStartTime(DWORD processId);
bool IsProcessAlive(DWORD processId, uint64_t processStart);

// The control channel of a running service: a Unix stream socket
// services/<name>/control.<pid>. A request is one DWORD (the control); the
// reply is a DWORD error and the status after the handler ran.
struct ControlReply {
    DWORD error = 0;
    SERVICE_STATUS status{};
};
std::string ControlSocketPath(std::u16string_view name, DWORD processId);
// A listening socket (close-on-exec, mode 0600), or -1 with the last error set.
int ListenControlSocket(const std::string& path);
// Sends one control and waits (bounded) for the reply; the Win32 error of the
// exchange itself (ERROR_SERVICE_CANNOT_ACCEPT_CTRL when nobody listens).
DWORD SendControl(const std::string& path, DWORD control, ControlReply& reply);
// Removes control sockets of processes that are gone.
void RemoveStaleControlSockets(std::u16string_view name);

// The service's configuration from its key.
struct ServiceConfig {
    DWORD type = SERVICE_WIN32_OWN_PROCESS;
    DWORD startType = SERVICE_DEMAND_START;
    std::u16string imagePath;
    std::u16string dependencies;  // DependOnService, each entry zero-terminated
};
// ERROR_SERVICE_MARKED_FOR_DELETE when the entry is gone.
DWORD ReadServiceConfig(std::u16string_view name, ServiceConfig& config);

// Splits a command line as programs split theirs: "quoted parts", and
// backslashes that escape a quote.
std::vector<std::u16string> SplitCommandLine(std::u16string_view line);

// The handle's record when it is a live handle of this process.
SC_HANDLE__* LookupServiceHandle(SC_HANDLE handle);

}  // namespace platform::services
