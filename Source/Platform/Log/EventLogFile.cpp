#include "Platform/Log/EventLogFile.h"

#include <fstream>

#include "Platform/Base/Machine.h"
#include "Platform/Internal/Unix.h"
#include "Platform/Log/EventLog.h"
#include "Platform/Log/EventRecordFormat.h"

namespace platform {

std::string LogOfSource(std::u16string_view /*source*/) { return "Application"; }

std::string EventLogPath(const std::string& logName)
{
    // A log name is one plain name: it must not lead out of the log folder.
    if (logName.empty() || logName.size() > 128 || logName == "." || logName == "..") return {};
    for (const char c : logName) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || byte < 0x20) return {};
    }
    return MachinePath("eventlog", true) + "/" + logName + ".log";
}

bool ReadEventLog(const std::string& logName, std::vector<EventRecord>& records)
{
    const std::string path = EventLogPath(logName);
    if (path.empty()) return false;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    // A last line without its line feed is still being written: skipped.
    while (std::getline(in, line)) {
        if (in.eof()) break;
        if (auto record = EventRecordFormat::Parse(line)) records.push_back(std::move(*record));
    }
    return true;
}

EventLogFile::EventLogFile(std::string logName) : path_(EventLogPath(logName)) {}

DWORD EventLogFile::append(const std::string& line) const
{
    if (path_.empty()) return ERROR_INVALID_PARAMETER;
    const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) return Win32FromErrno(errno);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    while (::fcntl(fd, F_OFD_SETLKW, &lock) != 0 && errno == EINTR) {
    }
    DWORD error = ERROR_SUCCESS;
    size_t written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(fd, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? Win32FromErrno(errno) : ERROR_WRITE_FAULT;
            break;
        }
        written += static_cast<size_t>(n);
    }
    ::close(fd);  // also releases the lock
    return error;
}

}  // namespace platform
