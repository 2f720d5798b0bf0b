#include "Platform/Log/EventLogFile.h"

#include <fstream>

#include "Platform/Base/Machine.h"
#include "Platform/Internal/Posix.h"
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
    // Closing the descriptor also releases the lock.
    posix::ScopedFd fd(posix::RetryOnEintr(
        [&] { return ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644); }));
    if (!fd) return Win32FromErrno(errno);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    posix::RetryOnEintr([&] { return ::fcntl(fd.get(), F_OFD_SETLKW, &lock); });
    if (!posix::WriteAll(fd.get(), line)) return Win32FromErrno(errno);
    return ERROR_SUCCESS;
}

}  // namespace platform
