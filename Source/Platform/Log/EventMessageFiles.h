// The message texts of event-log records, found as an event viewer finds
// them: the source's key (HKLM\SYSTEM\CurrentControlSet\Services\EventLog,
// then the log, then the source) names its message files in EventMessageFile
// (';' between files, environment strings expanded); the record's event id is looked up in
// each in turn, and the record's strings fill the inserts %1, %2, ...
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Log/EventLog.h"

namespace platform {

class EventMessageFiles {
public:
    EventMessageFiles() = default;
    ~EventMessageFiles();
    EventMessageFiles(const EventMessageFiles&) = delete;
    EventMessageFiles& operator=(const EventMessageFiles&) = delete;

    // The record's text on one line; nullopt when its source registers no
    // message file, or none of them has a text for the record that its
    // strings can fill.
    std::optional<std::string> Text(const std::string& log, const EventRecord& record);

private:
    const std::vector<HMODULE>& FilesOf(const std::string& log, const std::string& source);

    // By log and source (compared without regard to case); each file loaded
    // once as a data file.
    std::map<std::u16string, std::vector<HMODULE>> files_;
};

}  // namespace platform
