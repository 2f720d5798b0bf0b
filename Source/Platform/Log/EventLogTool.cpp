// `platform eventlog [LOG] [--source NAME]`: prints a log, one record a line:
// time, source, type, event id (hexadecimal) and text (the record's strings
// joined by " | "), separated by TABs and escaped as stored.
#include <cstdio>
#include <string>
#include <vector>

#include "Platform/Base/Strings.h"
#include "Platform/Log/EventLog.h"
#include "Platform/Log/EventRecordFormat.h"
#include "Platform/Tools/Tool.h"

namespace platform {
namespace {

int EventLogUsage()
{
    std::fprintf(stderr, "usage: platform eventlog [LOG] [--source NAME]\n"
                         "  prints the log (default Application): time, source, type, event id, text\n");
    return 2;
}

std::string RecordLine(const EventRecord& record)
{
    char eventId[16];
    std::snprintf(eventId, sizeof eventId, "0x%08X", static_cast<unsigned>(record.eventId));
    std::string text;
    for (size_t i = 0; i < record.strings.size(); ++i) {
        if (i > 0) text += " | ";
        text += Narrow(record.strings[i]);
    }
    return EventRecordFormat::Escape(record.time) + '\t' + EventRecordFormat::Escape(record.source) + '\t' +
           EventTypeName(record.type) + '\t' + eventId + '\t' + EventRecordFormat::Escape(text) + '\n';
}

int EventLogMain(const std::vector<std::string>& args)
{
    std::string log = "Application";
    std::string source;
    bool haveLog = false;
    bool haveSource = false;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--source" && i + 1 < args.size()) {
            source = args[++i];
            haveSource = true;
        } else if (args[i] == "--help" || args[i] == "-h") {
            EventLogUsage();
            return 0;
        } else if (!args[i].empty() && args[i][0] != '-' && !haveLog) {
            log = args[i];
            haveLog = true;
        } else {
            return EventLogUsage();
        }
    }
    std::vector<EventRecord> records;
    if (!ReadEventLog(log, records)) {
        std::fprintf(stderr, "platform eventlog: \"%s\" is not a log name\n", log.c_str());
        return 1;
    }
    for (const auto& record : records) {
        // Source names are compared without regard to case, as Windows does.
        if (haveSource && WideCompareNoCase(Widen(record.source), Widen(source)) != 0) continue;
        const std::string line = RecordLine(record);
        std::fwrite(line.data(), 1, line.size(), stdout);
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

const PlatformToolRegistration kRegistration("eventlog", "print an event log", EventLogMain);

}  // namespace
}  // namespace platform
