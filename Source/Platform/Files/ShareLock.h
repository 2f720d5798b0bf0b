// Share modes between every open of a file, in every process. Each open file
// description holds shared OFD locks on bytes far past any real data, one byte
// for each right it holds ("holds read", "holds write", "holds delete") and one
// for each right it refuses to others ("denies read", ...). An open checks the
// bytes of the rights it asks for and refuses, and takes its own, while it holds
// an exclusive flock on the file, so that two opens never check at once. The
// locks go with the open file description: closing the last descriptor (or the
// end of the process) releases them.
#pragma once

#include "Platform/Base/Types.h"

namespace platform {

// The rights that share modes speak of, as bits.
struct ShareRights {
    static constexpr DWORD kRead = 1;
    static constexpr DWORD kWrite = 2;
    static constexpr DWORD kDelete = 4;
    static constexpr DWORD kAll = kRead | kWrite | kDelete;
};

// The rights that a desired-access mask asks for (generic and file-specific).
DWORD RightsOfAccess(DWORD desiredAccess, DWORD flags);

class ShareLock {
public:
    // Holds the file's check guard (an exclusive flock) for its lifetime.
    explicit ShareLock(int fd);
    ~ShareLock();
    ShareLock(const ShareLock&) = delete;
    ShareLock& operator=(const ShareLock&) = delete;

    // True when another open holds a right that `shared` leaves out, or denies a
    // right of `rights`.
    bool Conflicts(DWORD rights, DWORD shared) const;
    // Records this open's rights and refusals on its descriptor; false (errno
    // set) when the locks cannot be taken.
    bool Record(DWORD rights, DWORD shared) const;

private:
    // True when another open holds a lock on any of `count` bytes from `offset`.
    bool LockedByOther(long long offset, int count) const;
    int fd_;
    bool guarded_;
};

// Checks and records in one step: 0, or ERROR_SHARING_VIOLATION.
DWORD AcquireShare(int fd, DWORD rights, DWORD shared);

}  // namespace platform
