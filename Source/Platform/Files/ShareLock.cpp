#include "Platform/Files/ShareLock.h"

#include <sys/file.h>

#include "Platform/Files/Files.h"
#include "Platform/Internal/Posix.h"

namespace platform {
namespace {

// Far past any real data, so the bytes never meet a byte range that a reader or
// a record lock of the data could touch.
constexpr off_t kBase = off_t(1) << 62;
constexpr off_t kHolds = kBase;       // + 0 read, + 1 write, + 2 delete
constexpr off_t kDenies = kBase + 8;  // + 0 read, + 1 write, + 2 delete

constexpr DWORD kRights[] = {ShareRights::kRead, ShareRights::kWrite, ShareRights::kDelete};

off_t ByteOf(off_t group, int index) { return group + index; }

}  // namespace

DWORD RightsOfAccess(DWORD access, DWORD flags)
{
    DWORD rights = 0;
    if (access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA)) rights |= ShareRights::kRead;
    if (access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA)) rights |= ShareRights::kWrite;
    if (access & (GENERIC_ALL | DELETE)) rights |= ShareRights::kDelete;
    if (flags & FILE_FLAG_DELETE_ON_CLOSE) rights |= ShareRights::kDelete;
    return rights;
}

ShareLock::ShareLock(int fd) : fd_(fd)
{
    // The guard is held only while an open checks and records, so waiting on
    // it is short.
    guarded_ = posix::RetryOnEintr([&] { return ::flock(fd_, LOCK_EX); }) == 0;
}

ShareLock::~ShareLock()
{
    if (guarded_) ::flock(fd_, LOCK_UN);
}

bool ShareLock::LockedByOther(long long offset) const
{
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = offset;
    probe.l_len = 1;
    if (::fcntl(fd_, F_OFD_GETLK, &probe) != 0) return false;
    return probe.l_type != F_UNLCK;
}

bool ShareLock::Conflicts(DWORD rights, DWORD shared) const
{
    for (int i = 0; i < 3; ++i) {
        const DWORD right = kRights[i];
        if ((rights & right) && LockedByOther(ByteOf(kDenies, i))) return true;
        if (!(shared & right) && LockedByOther(ByteOf(kHolds, i))) return true;
    }
    return false;
}

bool ShareLock::Record(DWORD rights, DWORD shared) const
{
    const auto take = [&](off_t offset) {
        struct flock lock {};
        lock.l_type = F_RDLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = offset;
        lock.l_len = 1;
        return ::fcntl(fd_, F_OFD_SETLK, &lock) == 0;
    };
    for (int i = 0; i < 3; ++i) {
        const DWORD right = kRights[i];
        if ((rights & right) && !take(ByteOf(kHolds, i))) return false;
        if (!(shared & right) && !take(ByteOf(kDenies, i))) return false;
    }
    return true;
}

DWORD AcquireShare(int fd, DWORD rights, DWORD shared)
{
    // An open that asks for none of the three rights neither checks nor
    // records sharing, as on Windows (an open for attributes only).
    if (rights == 0) return ERROR_SUCCESS;
    ShareLock guard(fd);
    if (guard.Conflicts(rights, shared)) return ERROR_SHARING_VIOLATION;
    // A descriptor that cannot read cannot hold shared locks (a file that may
    // be written but not read): such an open is not recorded.
    if (!guard.Record(rights, shared)) return errno == EBADF ? ERROR_SUCCESS : ERROR_SHARING_VIOLATION;
    return ERROR_SUCCESS;
}

}  // namespace platform
