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

// Calls `each(first, count)` for every run of adjacent bits set in `mask` (of
// the three rights), so that one lock call covers a run of bytes.
template <class Each>
bool ForEachRun(DWORD mask, Each each)
{
    for (int i = 0; i < 3;) {
        if (!(mask & (DWORD(1) << i))) {
            ++i;
            continue;
        }
        int end = i;
        while (end < 3 && (mask & (DWORD(1) << end))) ++end;
        if (!each(i, end - i)) return false;
        i = end;
    }
    return true;
}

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

bool ShareLock::LockedByOther(long long offset, int count) const
{
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = offset;
    probe.l_len = count;
    if (::fcntl(fd_, F_OFD_GETLK, &probe) != 0) return false;
    return probe.l_type != F_UNLCK;
}

bool ShareLock::Conflicts(DWORD rights, DWORD shared) const
{
    // A probe covers only bytes that conflict: a lock by another open on a
    // byte in between (a right this open shares) must not be found.
    const auto free = [this](off_t group) {
        return [this, group](int first, int count) { return !LockedByOther(group + first, count); };
    };
    return !ForEachRun(rights & ShareRights::kAll, free(kDenies)) ||
           !ForEachRun(~shared & ShareRights::kAll, free(kHolds));
}

bool ShareLock::Record(DWORD rights, DWORD shared) const
{
    const auto take = [this](off_t group) {
        return [this, group](int first, int count) {
            struct flock lock {};
            lock.l_type = F_RDLCK;
            lock.l_whence = SEEK_SET;
            lock.l_start = group + first;
            lock.l_len = count;
            return ::fcntl(fd_, F_OFD_SETLK, &lock) == 0;
        };
    };
    return ForEachRun(rights & ShareRights::kAll, take(kHolds)) &&
           ForEachRun(~shared & ShareRights::kAll, take(kDenies));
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
