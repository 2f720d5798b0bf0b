#include "Platform/Log/EventLogFile.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "Platform/Base/Machine.h"
#include "Platform/Internal/Posix.h"
#include "Platform/Log/EventLog.h"
#include "Platform/Log/EventRecordFormat.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Base/Strings.h"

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

EventLogFile::EventLogFile(std::string logName) : logName_(std::move(logName)), path_(EventLogPath(logName_)) {}

size_t EventLogFile::maxBytes() const
{
    const std::u16string key = u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\" + Widen(logName_);
    ScopedKey opened;
    DWORD value = 0;
    DWORD type = 0;
    DWORD size = sizeof value;
    const bool read = RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_QUERY_VALUE, opened.out()) == ERROR_SUCCESS &&
                      RegQueryValueExW(opened.get(), u"MaxSize", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
                          ERROR_SUCCESS &&
                      type == REG_DWORD;
    if (!read) return kDefaultMaxBytes;
    return std::max<size_t>(value, kMinMaxBytes);
}

namespace {

// Keeps the newest whole records that fit in `keep` bytes: a new file that
// takes the log's name, so a reader sees the old log or the new one. False
// when it cannot be written (the log stays as it was).
bool DropOldest(const std::string& path, size_t keep)
{
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t from = text.size() > keep ? text.size() - keep : 0;
    if (from > 0) {
        const size_t lineEnd = text.find('\n', from - 1);
        from = lineEnd == std::string::npos ? text.size() : lineEnd + 1;
    }
    return posix::ReplaceFileAtomically(path, std::string_view(text).substr(from), 0644) == ERROR_SUCCESS;
}

int OpenLog(const std::string& path)
{
    return posix::RetryOnEintr(
        [&] { return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0644); });
}

}  // namespace

DWORD EventLogFile::append(const std::string& line) const
{
    if (path_.empty()) return ERROR_INVALID_PARAMETER;
    // The lock is a file of its own: the log's file is replaced when its
    // oldest records go.
    posix::MachineLock lock;
    if (const DWORD error = lock.acquire(path_ + ".lock", 0644); error != ERROR_SUCCESS) return error;
    posix::ScopedFd fd(OpenLog(path_));
    if (!fd) return Win32FromErrno(errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return Win32FromErrno(errno);
    const size_t limit = maxBytes();
    if (static_cast<size_t>(info.st_size) + line.size() > limit && DropOldest(path_, limit / 4 * 3)) {
        fd.reset(OpenLog(path_));
        if (!fd || ::fstat(fd.get(), &info) != 0) return Win32FromErrno(errno);
    }
    if (!posix::WriteAll(fd.get(), line)) {
        const DWORD error = Win32FromErrno(errno);
        // A record is whole or not there: what the disk took of it goes.
        if (::ftruncate(fd.get(), info.st_size) != 0) {
        }
        return error;
    }
    return ERROR_SUCCESS;
}

}  // namespace platform
