// The registry of one machine root: its file, the lock that serialises its
// writers across processes, and this process's copy of the tree.
//
// Readers check the file's identity (inode, size, modification time) on every
// call and re-read it when another process committed. Writers take an
// exclusive lock on a lock file, re-read, change the tree, write a new file,
// flush it and rename it over the old one, so that a crash at any moment leaves
// either the old or the new registry on the disk.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Platform/Base/Types.h"
#include "Platform/Internal/Posix.h"
#include "Platform/Registry/RegistryTree.h"

namespace platform::registry {

class RegistryStore {
public:
    // The store of the current machine root (one per root in each process).
    static std::shared_ptr<RegistryStore> Current();

    explicit RegistryStore(std::string folder);
    RegistryStore(const RegistryStore&) = delete;
    RegistryStore& operator=(const RegistryStore&) = delete;
    ~RegistryStore();

    // Runs `body` on the last committed tree; answers its result or why the
    // registry cannot be read.
    LONG read(const std::function<LONG(RegistryTree&)>& body);
    // Runs `body` on the last committed tree under the machine-wide write lock
    // and commits what it changed. A body that fails must leave the tree as it
    // found it.
    LONG write(const std::function<LONG(RegistryTree&)>& body);
    // One change made of many calls (see RunRegistryTransaction).
    LONG transaction(const std::function<LONG()>& body);

    const std::string& filePath() const { return file_; }
    std::string problem();

private:
    struct Identity {
        bool valid = false;
        unsigned long long device = 0, inode = 0, size = 0;
        long long mtimeSeconds = 0, mtimeNanos = 0;
        bool operator==(const Identity&) const = default;
    };
    static Identity IdentityOf(const struct stat& info);

    LONG refresh();
    LONG load();
    LONG lock();
    void unlock();
    LONG commit();
    // Forgets the copy: the next call reads the file again.
    void invalidate();

    const std::string folder_;
    const std::string file_;
    const std::string lockFile_;

    std::recursive_mutex mutex_;
    RegistryTree tree_;
    Identity loaded_;
    // Kept open so that the loaded file's inode cannot be reused by a newer
    // file, which would make two versions look alike.
    posix::ScopedFd loadedFd_;
    std::string problem_;
    posix::MachineLock lock_;
    int transactionDepth_ = 0;
};

}  // namespace platform::registry
