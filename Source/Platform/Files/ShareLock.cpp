#include "Platform/Files/ShareLock.h"

#include <sys/file.h>

#include "Platform/Files/Files.h"
#include "Platform/Internal/Posix.h"

namespace platform {
namespace {

// Far past any real data, so the bytes never meet a byte range that a reader or
// a record lock of the data could touch.
constexpr off_t kBase = off_t(1) << 62;

// The six bytes, in an order that makes what an exclusive open checks (every
// "holds", "denies read" and "denies write") and what it records (every
// "denies", "holds read" and "holds write") one run each.
enum ShareByte : int {
    kHoldsDelete,
    kHoldsRead,
    kHoldsWrite,
    kDeniesRead,
    kDeniesWrite,
    kDeniesDelete,
    kShareBytes
};

struct RightBytes {
    DWORD right;
    ShareByte holds;
    ShareByte denies;
};
constexpr RightBytes kRightBytes[] = {{ShareRights::kRead, kHoldsRead, kDeniesRead},
                                      {ShareRights::kWrite, kHoldsWrite, kDeniesWrite},
                                      {ShareRights::kDelete, kHoldsDelete, kDeniesDelete}};

// The bytes of the rights an open asks for, and of the rights it will not
// share: the "denies" and the "holds" to find free, or the "holds" and the
// "denies" to take.
unsigned BytesOf(DWORD rights, DWORD shared, ShareByte RightBytes::*asked, ShareByte RightBytes::*refused)
{
    unsigned mask = 0;
    for (const RightBytes& r : kRightBytes) {
        if (rights & r.right) mask |= 1u << (r.*asked);
        if (!(shared & r.right)) mask |= 1u << (r.*refused);
    }
    return mask;
}

// Calls `each(offset, count)` for every run of adjacent bytes in `mask`, so
// that one lock call covers a run. A run never spans a byte left out: a lock
// by another open there is no conflict.
template <class Each>
bool ForEachRun(unsigned mask, Each each)
{
    for (int i = 0; i < kShareBytes;) {
        if (!(mask & (1u << i))) {
            ++i;
            continue;
        }
        int end = i;
        while (end < kShareBytes && (mask & (1u << end))) ++end;
        if (!each(kBase + i, end - i)) return false;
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
    // Others denying what this open asks for, others holding what it will
    // not share.
    return !ForEachRun(BytesOf(rights, shared, &RightBytes::denies, &RightBytes::holds),
                       [this](off_t offset, int count) { return !LockedByOther(offset, count); });
}

bool ShareLock::Record(DWORD rights, DWORD shared) const
{
    const auto take = [this](off_t offset, int count) {
        struct flock lock {};
        lock.l_type = F_RDLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = offset;
        lock.l_len = count;
        return ::fcntl(fd_, F_OFD_SETLK, &lock) == 0;
    };
    // What this open holds, and what it denies to others.
    return ForEachRun(BytesOf(rights, shared, &RightBytes::holds, &RightBytes::denies), take);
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
