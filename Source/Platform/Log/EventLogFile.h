// One log's file under the machine root. Appends are serialised across
// threads and processes by a lock file beside the log, and each record is
// written whole or not at all: a write that the disk cuts short is taken
// back. A log is bounded: when a record would take it past its maximum size,
// its oldest records go (the newest that fill three quarters of the maximum
// stay), as the system's event log overwrites its oldest events. The maximum
// is the setting HKLM\SYSTEM\CurrentControlSet\Services\EventLog\<log>,
// value MaxSize (REG_DWORD, bytes; 20 MiB when absent, at least 64 KiB).
#pragma once

#include <cstddef>
#include <string>

#include "Platform/Base/Types.h"

namespace platform {

class EventLogFile {
public:
    explicit EventLogFile(std::string logName);
    // 0, or the Win32 error of the failed write.
    DWORD append(const std::string& line) const;
    const std::string& path() const { return path_; }

    static constexpr size_t kDefaultMaxBytes = size_t(20) << 20;
    static constexpr size_t kMinMaxBytes = size_t(64) << 10;

private:
    size_t maxBytes() const;
    std::string logName_;
    std::string path_;
};

}  // namespace platform
