// The line form of an event record: TAB-separated fields (time, source, type,
// category, event id, then one field per string), each escaped so that a
// record is always exactly one line: '\' as "\\", TAB "\t", LF "\n", CR "\r",
// other control characters "\xHH". Text is UTF-8 (the ANSI code page).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Platform/Log/EventLog.h"

namespace platform {

class EventRecordFormat {
public:
    static std::string Escape(std::string_view text);
    static std::string Unescape(std::string_view text);
    // The line of a record, with its line feed.
    static std::string Format(const EventRecord& record);
    // A line without its line feed; nothing when it is not a record.
    static std::optional<EventRecord> Parse(std::string_view line);
    // The current time in the records' form.
    static std::string Now();
};

}  // namespace platform
