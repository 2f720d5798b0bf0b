/*
 * Appends one line, stamped with the local time, to the log file. The lock makes threads that
 * share the object take turns, and a file that cannot be opened drops the line silently.
 */
#include "Platform/Isapi/ProxyLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>

namespace webproxy {

void ProxyLog::write(const std::string& line)
{
    if (path_.empty()) return;
    char stamp[32] = {};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%d/%m/%Y %H:%M:%S", &local);
    const std::string text = std::string(stamp) + "\t" + line + "\n";
    std::lock_guard<std::mutex> guard(lock_);
    // Opened for each line, so a log that was moved away is simply created again.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    ssize_t ignored = ::write(fd, text.data(), text.size());
    (void)ignored;
    ::close(fd);
}

}  // namespace webproxy
