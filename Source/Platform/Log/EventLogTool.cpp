// `platform eventlog [LOG] [--source NAME] [--raw]`: prints a log, one record
// a line: time, source, type, event id (hexadecimal) and text, separated by
// TABs and escaped as stored. The text is the record's message from the
// message files its source registers, with the record's strings filled in,
// as an event viewer shows it; a record without such a message, and every
// record with --raw, shows its strings joined by " | ".
#include <cstdio>
#include <string>
#include <vector>

#include "Platform/Base/Strings.h"
#include "Platform/Log/EventLog.h"
#include "Platform/Log/EventMessageFiles.h"
#include "Platform/Log/EventRecordFormat.h"
#include "Platform/Tools/Tool.h"

namespace platform {
namespace {

const CommandUsage kUsage("platform eventlog",
                          "platform eventlog [LOG] [--source NAME] [--raw]\n"
                          "  prints the log (default Application), one record a line: time, source, type,\n"
                          "  event id and text; the text is the record's message from its source's message\n"
                          "  files (the value EventMessageFile of HKLM\\SYSTEM\\CurrentControlSet\\Services\\\n"
                          "  EventLog\\LOG\\SOURCE), or with --raw, or without a message, its strings\n");

std::string RawText(const EventRecord& record)
{
    std::string text;
    for (size_t i = 0; i < record.strings.size(); ++i) {
        if (i > 0) text += " | ";
        text += Narrow(record.strings[i]);
    }
    return text;
}

std::string RecordLine(const EventRecord& record, const std::string& text)
{
    char eventId[16];
    std::snprintf(eventId, sizeof eventId, "0x%08X", static_cast<unsigned>(record.eventId));
    return EventRecordFormat::Escape(record.time) + '\t' + EventRecordFormat::Escape(record.source) + '\t' +
           EventTypeName(record.type) + '\t' + eventId + '\t' + EventRecordFormat::Escape(text) + '\n';
}

int EventLogMain(const std::vector<std::string>& args)
{
    std::string log = "Application";
    std::string source;
    bool haveLog = false;
    bool haveSource = false;
    bool raw = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string reason;
        if (IsHelpArgument(args[i])) return kUsage.Help();
        if (args[i] == "--source") {
            if (!OptionValue(args, &i, &source, &reason)) return kUsage.Wrong(reason);
            haveSource = true;
        } else if (args[i] == "--raw") {
            raw = true;
        } else if (!args[i].empty() && args[i][0] != '-' && !haveLog) {
            log = args[i];
            haveLog = true;
        } else {
            return kUsage.Wrong((args[i].empty() || args[i][0] != '-' ? "one log at a time: " : "unknown option ") +
                                args[i]);
        }
    }
    if (EventLogPath(log).empty()) return kUsage.Wrong("\"" + log + "\" is not a log name");
    std::vector<EventRecord> records;
    if (!ReadEventLog(log, records)) return kUsage.Fail("cannot read the log " + log);
    EventMessageFiles messages;
    for (const auto& record : records) {
        // Source names are compared without regard to case, as Windows does.
        if (haveSource && WideCompareNoCase(Widen(record.source), Widen(source)) != 0) continue;
        std::optional<std::string> text;
        if (!raw) text = messages.Text(log, record);
        const std::string line = RecordLine(record, text ? *text : RawText(record));
        std::fwrite(line.data(), 1, line.size(), stdout);
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

const PlatformToolRegistration kRegistration("eventlog", "print an event log", EventLogMain);

}  // namespace
}  // namespace platform
