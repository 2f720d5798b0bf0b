#include "Platform/Files/FileObject.h"

#include <cstdlib>
#include <map>
#include <mutex>

#include "Platform/Files/ShareLock.h"
#include "Platform/Internal/Unix.h"

namespace platform {
namespace {

// Files opened with FILE_FLAG_DELETE_ON_CLOSE that are still open. When the
// process ends normally with some still open, they are removed as Windows does
// when it closes the handles of an ending process.
struct PendingDelete {
    std::string path;
    dev_t device;
    ino_t inode;
    pid_t owner;  // a forked child that exits leaves its parent's files alone
};

class PendingDeletes {
public:
    static PendingDeletes& Instance()
    {
        // Never destroyed: handles may be closed while the process ends.
        static PendingDeletes* instance = [] {
            auto* created = new PendingDeletes();
            std::atexit([] { Instance().removeAll(); });
            return created;
        }();
        return *instance;
    }

    void add(const FileObject* owner, int fd, const std::string& path)
    {
        struct stat info {};
        if (::fstat(fd, &info) != 0) return;
        std::lock_guard<std::mutex> guard(lock_);
        pending_[owner] = PendingDelete{path, info.st_dev, info.st_ino, ::getpid()};
    }

    // Removes the file of `owner` when its name still names the file opened.
    void remove(const FileObject* owner)
    {
        PendingDelete entry;
        {
            std::lock_guard<std::mutex> guard(lock_);
            const auto it = pending_.find(owner);
            if (it == pending_.end()) return;
            entry = it->second;
            pending_.erase(it);
        }
        unlinkIfSame(entry);
    }

private:
    static void unlinkIfSame(const PendingDelete& entry)
    {
        struct stat info {};
        if (::stat(entry.path.c_str(), &info) == 0 && info.st_dev == entry.device && info.st_ino == entry.inode) {
            ::unlink(entry.path.c_str());
        }
    }

    void removeAll()
    {
        std::map<const FileObject*, PendingDelete> all;
        {
            std::lock_guard<std::mutex> guard(lock_);
            all.swap(pending_);
        }
        for (const auto& [owner, entry] : all) {
            if (entry.owner == ::getpid()) unlinkIfSame(entry);
        }
    }

    std::mutex lock_;
    std::map<const FileObject*, PendingDelete> pending_;
};

}  // namespace

FileObject::FileObject(int fd, std::string path, DWORD rights, DWORD flags)
    : fd_(fd), path_(std::move(path)), rights_(rights), flags_(flags)
{
    if (flags_ & FILE_FLAG_DELETE_ON_CLOSE) PendingDeletes::Instance().add(this, fd_, path_);
}

// The descriptor lives as long as the object, so that a read or write that
// still holds the object never meets a closed or reused descriptor.
FileObject::~FileObject()
{
    if (fd_ >= 0) ::close(fd_);
}

bool FileObject::canRead() const { return (rights_ & ShareRights::kRead) != 0; }
bool FileObject::canWrite() const { return (rights_ & ShareRights::kWrite) != 0; }
bool FileObject::overlapped() const { return (flags_ & FILE_FLAG_OVERLAPPED) != 0; }

void FileObject::OnLastHandleClosed()
{
    // The name goes while the descriptor is still open: its share locks keep
    // other opens of the same file from slipping in between.
    if (flags_ & FILE_FLAG_DELETE_ON_CLOSE) PendingDeletes::Instance().remove(this);
}

}  // namespace platform
