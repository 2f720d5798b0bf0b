// One log's file under the machine root. Appends take an exclusive OFD lock on
// the file and write the whole line in one call to a descriptor in append
// mode, so lines from every thread and process stay whole.
#pragma once

#include <string>

#include "Platform/Base/Types.h"

namespace platform {

class EventLogFile {
public:
    explicit EventLogFile(std::string logName);
    // 0, or the Win32 error of the failed write.
    DWORD append(const std::string& line) const;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace platform
