#include "CounterSection.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "Platform/Base/Machine.h"

namespace counters {
namespace {

// A file of the section's folder, opened without following a link and used
// only when it is a plain file of this account that no other may write: a
// file planted by another account, or one it could change under us, is not.
int OpenOwnFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A file cut below the mapping turns every access of the lost pages into
// SIGBUS. The section then goes on in memory of this process alone (what
// it writes no longer reaches the others) instead of ending the process;
// other faults go to the handler that was there before.
struct sigaction g_previousBusHandler;
std::atomic<char*> g_guarded{nullptr};
size_t g_guardedBytes = 0;

void OnBusError(int number, siginfo_t* info, void* context)
{
    char* const start = g_guarded.load();
    char* const at = static_cast<char*>(info->si_addr);
    if (start != nullptr && at >= start && at < start + g_guardedBytes) {
        ::mmap(start, g_guardedBytes, PROT_READ | PROT_WRITE, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return;
    }
    if ((g_previousBusHandler.sa_flags & SA_SIGINFO) != 0 && g_previousBusHandler.sa_sigaction != nullptr) {
        g_previousBusHandler.sa_sigaction(number, info, context);
    } else if ((g_previousBusHandler.sa_flags & SA_SIGINFO) == 0 && g_previousBusHandler.sa_handler != SIG_DFL &&
               g_previousBusHandler.sa_handler != SIG_IGN) {
        g_previousBusHandler.sa_handler(number);
    } else {
        // Nobody else handles it: the access faults again, unhandled.
        ::signal(SIGBUS, SIG_DFL);
    }
}

void GuardMapping(void* mapped)
{
    g_guardedBytes = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    if (::sigaction(SIGBUS, &action, &g_previousBusHandler) == 0) g_guarded = static_cast<char*>(mapped);
}

// Before the library goes: its handler must not outlive its code.
void UnguardMapping()
{
    if (g_guarded.exchange(nullptr) != nullptr) ::sigaction(SIGBUS, &g_previousBusHandler, nullptr);
}

// Held exclusively while a process joins or leaves the section.
class GuardLock {
public:
    explicit GuardLock(int fd) : fd_(fd) { ::flock(fd_, LOCK_EX); }
    ~GuardLock() { ::flock(fd_, LOCK_UN); }

private:
    int fd_;
};

}  // namespace

CCounterSection& CCounterSection::Instance()
{
    static CCounterSection section;
    return section;
}

CCounterSection::CCounterSection()
{
    const std::string folder = platform::MachinePath("run/counters", true);
    guardFd_ = OpenOwnFile(folder + "/Stat.lock");
    usersFd_ = OpenOwnFile(folder + "/Stat.users");
    fd_ = OpenOwnFile(folder + "/Stat");
    if (guardFd_ < 0 || usersFd_ < 0 || fd_ < 0) return;
    GuardLock guard(guardFd_);
    // An empty file grows to zeros; a section in use keeps its values. The
    // size is checked before the mapping is used.
    struct stat info {};
    if (::ftruncate(fd_, sizeof(CounterSectionT)) != 0 || ::fstat(fd_, &info) != 0 ||
        info.st_size != static_cast<off_t>(sizeof(CounterSectionT)))
        return;
    void* mapped = ::mmap(nullptr, sizeof(CounterSectionT), PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (mapped == MAP_FAILED) return;
    GuardMapping(mapped);
    // Every process that maps the section holds a shared lock on the users file.
    ::flock(usersFd_, LOCK_SH);
    data_ = static_cast<CounterSectionT*>(mapped);
}

CCounterSection::~CCounterSection()
{
    if (data_ != nullptr) {
        GuardLock guard(guardFd_);
        UnguardMapping();
        ::munmap(data_, sizeof(CounterSectionT));
        ::flock(usersFd_, LOCK_UN);
        // The last user leaves: the values go with it, as a shared data
        // section is lost with the last process that loaded it.
        if (::flock(usersFd_, LOCK_EX | LOCK_NB) == 0) {
            if (::ftruncate(fd_, 0) != 0) {
                // Nothing more to do: the next user then sees the old values.
            }
            ::flock(usersFd_, LOCK_UN);
        }
    }
    for (int fd : {fd_, usersFd_, guardFd_}) {
        if (fd >= 0) ::close(fd);
    }
}

}  // namespace counters
