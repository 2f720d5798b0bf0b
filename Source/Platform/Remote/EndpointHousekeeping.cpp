#include "Platform/Remote/EndpointHousekeeping.h"

#include <dirent.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "Platform/Base/Machine.h"
#include "Platform/Base/Strings.h"
#include "Platform/Internal/Unix.h"
#include "Platform/Log/EventLog.h"

namespace platform::remote {
namespace {

// The endpoint this process removes as it exits, and how to know it is still
// the same socket (another process may have taken the name since).
struct ExitRemoval {
    std::mutex lock;
    std::string path;
    pid_t owner = 0;
    dev_t device = 0;
    ino_t inode = 0;
};

ExitRemoval& Removal()
{
    static ExitRemoval* removal = new ExitRemoval;  // alive until the very end
    return *removal;
}

void RemoveAtExit()
{
    ExitRemoval& removal = Removal();
    std::lock_guard<std::mutex> guard(removal.lock);
    struct stat info {};
    if (removal.owner != ::getpid() || removal.path.empty() || ::lstat(removal.path.c_str(), &info) != 0) return;
    if (S_ISSOCK(info.st_mode) && info.st_dev == removal.device && info.st_ino == removal.inode)
        ::unlink(removal.path.c_str());
}

// The pid an endpoint's name starts with ("<pid>.<tag>"); 0 for a name that is
// none.
pid_t NamedProcess(const char* name)
{
    if (name[0] < '1' || name[0] > '9') return 0;
    uint64_t pid = 0;
    size_t at = 0;
    for (; name[at] >= '0' && name[at] <= '9'; ++at) {
        if (at >= 10) return 0;
        pid = pid * 10 + static_cast<uint64_t>(name[at] - '0');
    }
    if (name[at] != '.' || pid > 0x7FFFFFFF) return 0;
    return static_cast<pid_t>(pid);
}

}  // namespace

bool MachineRootFitsEndpoints(std::string* reason)
{
    // The account's folder as EndpointNames makes it, without making it.
    const std::string folder = MachinePath("com") + "/" + std::to_string(::geteuid()) + "/";
    const size_t longest = folder.size() + kMaxEndpointName;
    if (longest <= kMaxSocketPath) return true;
    if (reason != nullptr) {
        const std::string root = MachineRoot();
        *reason = "the machine root " + root + " is too long for the sockets of calls between processes: their " +
                  "paths take up to " + std::to_string(longest) + " bytes, and a socket path holds at most " +
                  std::to_string(kMaxSocketPath) + "; use a machine root of at most " +
                  std::to_string(root.size() - (longest - kMaxSocketPath)) + " bytes";
    }
    return false;
}

void SweepDeadEndpoints(const std::string& folder)
{
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return;
    const uid_t self = ::geteuid();
    while (const dirent* entry = ::readdir(dir.get())) {
        const pid_t pid = NamedProcess(entry->d_name);
        // A name whose pid a process holds stays, whether it is the endpoint's
        // own process or another that took its pid: only one of a process that
        // is surely gone is removed.
        if (pid == 0 || pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
        const std::string path = folder + "/" + entry->d_name;
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_uid == self)
            ::unlink(path.c_str());
    }
}

void RemoveEndpointAtExit(const std::string& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return;
    ExitRemoval& removal = Removal();
    {
        std::lock_guard<std::mutex> guard(removal.lock);
        removal.path = path;
        removal.owner = ::getpid();
        removal.device = info.st_dev;
        removal.inode = info.st_ino;
    }
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(RemoveAtExit); });
}

void ReportEndpointTooLong(const std::string& reason)
{
    static std::once_flag reported;
    std::call_once(reported, [&] {
        std::fprintf(stderr, "%s\n", reason.c_str());
        if (HANDLE source = RegisterEventSourceW(nullptr, u"DCOM")) {
            const std::u16string text = Widen(reason);
            LPCWSTR strings[] = {text.c_str()};
            ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, kEventEndpointTooLong, nullptr, 1, 0, strings, nullptr);
            DeregisterEventSourceW(source);
        }
    });
}

}  // namespace platform::remote
