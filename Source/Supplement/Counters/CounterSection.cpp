#include "CounterSection.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "Platform/Base/Machine.h"

namespace counters {
namespace {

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
    guardFd_ = ::open((folder + "/Stat.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    usersFd_ = ::open((folder + "/Stat.users").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    fd_ = ::open((folder + "/Stat").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (guardFd_ < 0 || usersFd_ < 0 || fd_ < 0) return;
    GuardLock guard(guardFd_);
    // An empty file grows to zeros; a section in use keeps its values.
    if (::ftruncate(fd_, sizeof(CounterSectionT)) != 0) return;
    void* mapped = ::mmap(nullptr, sizeof(CounterSectionT), PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (mapped == MAP_FAILED) return;
    // Every process that maps the section holds a shared lock on the users file.
    ::flock(usersFd_, LOCK_SH);
    data_ = static_cast<CounterSectionT*>(mapped);
}

CCounterSection::~CCounterSection()
{
    if (data_ != nullptr) {
        GuardLock guard(guardFd_);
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
