// The event log and the debugger output. Each log is a file under the machine
// root ($PLATFORM_ROOT/eventlog/<log>.log), one record a line; every process
// appends whole lines. `platform eventlog` prints a log. Debugger output goes to
// the file named by PLATFORM_DEBUG_OUTPUT (appended), else to standard error.
#pragma once

#include <string>
#include <vector>

#include "Platform/Base/Types.h"

#define EVENTLOG_SUCCESS 0x0000u
#define EVENTLOG_ERROR_TYPE 0x0001u
#define EVENTLOG_WARNING_TYPE 0x0002u
#define EVENTLOG_INFORMATION_TYPE 0x0004u
#define EVENTLOG_AUDIT_SUCCESS 0x0008u
#define EVENTLOG_AUDIT_FAILURE 0x0010u

typedef void* PSID;

// The server name is ignored (every log is this machine's); the source name is
// kept and written with each record.
HANDLE RegisterEventSourceW(LPCWSTR serverName, LPCWSTR sourceName);
BOOL DeregisterEventSourceW(HANDLE eventLog);
// Appends one record: time, source, type, category, event id and the strings.
// The user and the raw data are not kept.
BOOL ReportEventW(HANDLE eventLog, WORD type, WORD category, DWORD eventId, PSID userSid, WORD numStrings,
                  DWORD dataSize, LPCWSTR* strings, LPVOID rawData);

void OutputDebugStringW(LPCWSTR text);
void OutputDebugStringA(LPCSTR text);

namespace platform {

// One record of a log as stored.
struct EventRecord {
    std::string time;  // UTC, "YYYY-MM-DDTHH:MM:SS.mmmZ"
    std::string source;
    WORD type = 0;
    WORD category = 0;
    DWORD eventId = 0;
    std::vector<std::u16string> strings;
};

// The log that a source writes to. Sources are not registered in the registry
// here, so every source belongs to "Application".
std::string LogOfSource(std::u16string_view source);
// The file of a log; empty when the name is not a plain log name.
std::string EventLogPath(const std::string& logName);
// The records of a log in the order written; lines that do not parse are
// skipped. False when the log name is not a plain name.
bool ReadEventLog(const std::string& logName, std::vector<EventRecord>& records);
// "SUCCESS", "ERROR", "WARNING", "INFORMATION", "AUDIT_SUCCESS", "AUDIT_FAILURE",
// or the number for any other type.
std::string EventTypeName(WORD type);

}  // namespace platform
