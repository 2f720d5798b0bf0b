// The status record of each service: services/<name>/status under the machine
// root, replaced atomically by whoever reports a status, and the history of
// every status reported, services/<name>/status.log, appended line by line.
#include "Platform/Internal/Posix.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "Platform/Base/Machine.h"
#include "Platform/Base/Strings.h"
#include "Platform/Services/ServiceInternal.h"

namespace platform::services {
namespace {

constexpr size_t kMaxNameChars = 256;

// Lays out one line of nine decimal fields in the order ParseRecord reads them, so the two change
// together. The same line serves the status file and the history. The longest is eight 10-digit
// numbers, one of 20 digits, eight spaces and the line feed: 109 characters, well inside the
// buffer.
std::string FormatRecord(const ServiceRecord& record)
{
    const SERVICE_STATUS& s = record.status;
    char line[256];
    std::snprintf(line, sizeof line, "%" PRIu32 " %" PRIu64 " %" PRIu32 " %" PRIu32 " %" PRIu32 " %" PRIu32
                  " %" PRIu32 " %" PRIu32 " %" PRIu32 "\n",
                  record.processId, record.processStart, s.dwServiceType, s.dwCurrentState, s.dwControlsAccepted,
                  s.dwWin32ExitCode, s.dwServiceSpecificExitCode, s.dwCheckPoint, s.dwWaitHint);
    return line;
}

// True only when all nine fields convert. A shorter line leaves `record` partly filled, so callers
// must drop or reset it on false.
bool ParseRecord(const std::string& line, ServiceRecord& record)
{
    SERVICE_STATUS& s = record.status;
    return std::sscanf(line.c_str(), "%" SCNu32 " %" SCNu64 " %" SCNu32 " %" SCNu32 " %" SCNu32 " %" SCNu32
                       " %" SCNu32 " %" SCNu32 " %" SCNu32,
                       &record.processId, &record.processStart, &s.dwServiceType, &s.dwCurrentState,
                       &s.dwControlsAccepted, &s.dwWin32ExitCode, &s.dwServiceSpecificExitCode, &s.dwCheckPoint,
                       &s.dwWaitHint) == 9;
}

}  // namespace

// The name becomes one folder name under services/, so separators, "." and ".." are refused: they
// would lead to another folder. The length is counted in UTF-16 units, not characters.
bool IsValidServiceName(std::u16string_view name)
{
    if (name.empty() || name.size() > kMaxNameChars || name == u"." || name == u"..") return false;
    for (char16_t c : name) {
        if (c < 0x20 || c == u'/' || c == u'\\') return false;
    }
    return true;
}

// Lower-casing gives names that differ only in case the same folder. The name is not checked here;
// ServiceStatusHistory calls IsValidServiceName first.
std::string ServiceFolder(std::u16string_view name)
{
    return MachinePath("services/" + Narrow(WideLower(name)), true);
}

// Reads the start time from /proc, in clock ticks since boot. 0 means no running process: no such
// id, an unreadable or short stat file, or a process that has ended but is not yet reaped.
uint64_t ProcessStartTime(DWORD processId)
{
    if (processId == 0) return 0;
    std::ifstream in("/proc/" + std::to_string(processId) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name may hold anything, so the fields are counted after its ')'.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 1));
    std::string state;
    fields >> state;
    if (state == "Z" || state == "X") return 0;
    std::string field;
    // Fields 4 to 21, then the start time (field 22).
    for (int i = 4; i <= 21 && fields >> field;) ++i;
    uint64_t start = 0;
    fields >> start;
    return start;
}

// A process id alone may have been reused by another program; the start time tells them apart. The
// test for 0 keeps a record without a start time from matching a process that is gone, which also
// gives 0.
bool IsProcessAlive(DWORD processId, uint64_t processStart)
{
    return processStart != 0 && ProcessStartTime(processId) == processStart;
}

// Gives the stored status corrected for what is true now. The correction stays in the returned
// copy; the file is not rewritten.
ServiceRecord ReadServiceRecord(std::u16string_view name)
{
    ServiceRecord record;
    std::ifstream in(ServiceFolder(name) + "/status");
    std::string line;
    if (!in || !std::getline(in, line) || !ParseRecord(line, record)) {
        // A failed parse may have set some fields, so start again from an empty record. A service
        // that never reported reads as STOPPED.
        record = ServiceRecord{};
        record.status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
        record.status.dwCurrentState = SERVICE_STOPPED;
        return record;
    }
    if (record.status.dwCurrentState != SERVICE_STOPPED && !IsProcessAlive(record.processId, record.processStart)) {
        // The process ended without saying so.
        record.status.dwCurrentState = SERVICE_STOPPED;
        record.status.dwControlsAccepted = 0;
        record.status.dwCheckPoint = 0;
        record.status.dwWaitHint = 0;
        // An error the service reported before it ended is kept; only a 0, which would look like a
        // normal end, is replaced.
        if (record.status.dwWin32ExitCode == 0) record.status.dwWin32ExitCode = ERROR_PROCESS_ABORTED;
    }
    if (record.status.dwCurrentState == SERVICE_STOPPED) record.status.dwControlsAccepted = 0;
    return record;
}

// Appends to the history, then replaces the status. A history that cannot be opened or written
// does not hold back the status.
void WriteServiceRecord(std::u16string_view name, const ServiceRecord& record)
{
    const std::string folder = ServiceFolder(name);
    const std::string text = FormatRecord(record);
    // The history first: whoever sees the new status sees its line too.
    const posix::ScopedFd history(posix::RetryOnEintr(
        [&] { return open((folder + "/status.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644); }));
    if (history) (void)posix::WriteAll(history.get(), text);
    // The status is written again by the service's next report: a replacement
    // that is whole, not one flushed to the disk.
    posix::ReplaceFileAtomically(folder + "/status", text, 0644, posix::Durability::Volatile);
}

}  // namespace platform::services

// Returns the lines as reported, without the liveness check of ReadServiceRecord: after a crash
// the last entry may still say RUNNING. An invalid name or a missing log gives an empty list.
std::vector<platform::ServiceStatusEntry> platform::ServiceStatusHistory(std::u16string_view serviceName)
{
    std::vector<ServiceStatusEntry> entries;
    if (!services::IsValidServiceName(serviceName)) return entries;
    std::ifstream in(services::ServiceFolder(serviceName) + "/status.log");
    std::string line;
    while (std::getline(in, line)) {
        services::ServiceRecord record;
        // A line that does not parse, such as one cut short, is skipped and the rest still read.
        if (services::ParseRecord(line, record)) entries.push_back({record.status, record.processId});
    }
    return entries;
}

std::string platform::ServiceStateName(DWORD state)
{
    switch (state) {
    case SERVICE_STOPPED: return "STOPPED";
    case SERVICE_START_PENDING: return "START_PENDING";
    case SERVICE_STOP_PENDING: return "STOP_PENDING";
    case SERVICE_RUNNING: return "RUNNING";
    case SERVICE_CONTINUE_PENDING: return "CONTINUE_PENDING";
    case SERVICE_PAUSE_PENDING: return "PAUSE_PENDING";
    case SERVICE_PAUSED: return "PAUSED";
    default: return std::to_string(state);
    }
}
