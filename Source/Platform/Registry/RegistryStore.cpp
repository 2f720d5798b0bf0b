/*
 * Serves one registry file to this process from a parsed copy. Outside a transaction, reads and
 * changes start with refresh(), which compares the file's identity with loaded_ and calls load()
 * when they differ. A change is made in tree_ while the machine-wide lock is held, and commit()
 * then saves the whole tree. When a change cannot be kept, invalidate() drops the copy and the
 * file decides again. Inside a transaction, nested calls share the uncommitted tree and leave
 * locking and saving to the outermost one.
 */
#include "Platform/Registry/RegistryStore.h"

#include <map>

#include "Platform/Base/Machine.h"
#include "Platform/Registry/RegistryText.h"

namespace platform::registry {
namespace {

// A registry file larger than this is taken for damaged rather than read.
constexpr off_t kMaxFileBytes = off_t(512) << 20;

LONG ErrnoResult(int error) { return static_cast<LONG>(Win32FromErrno(error)); }

// Releases the machine-wide write lock when a write or transaction ends,
// however it ends.
class LockRelease {
public:
    explicit LockRelease(std::function<void()> release) : release_(std::move(release)) {}
    ~LockRelease() { release_(); }
    LockRelease(const LockRelease&) = delete;
    LockRelease& operator=(const LockRelease&) = delete;

private:
    std::function<void()> release_;
};

}  // namespace

std::shared_ptr<RegistryStore> RegistryStore::Current()
{
    static std::mutex lock;
    // Never destroyed: handles may be closed while the process exits.
    static auto* stores = new std::map<std::string, std::shared_ptr<RegistryStore>>();
    // Asked for on each call, so when MachinePath answers another folder another store is used,
    // and the earlier one stays in the map.
    const std::string folder = MachinePath("registry");
    std::lock_guard<std::mutex> guard(lock);
    auto& store = (*stores)[folder];
    if (!store) store = std::make_shared<RegistryStore>(folder);
    return store;
}

RegistryStore::RegistryStore(std::string folder)
    : folder_(std::move(folder)),
      file_(folder_ + "/registry.txt"),
      lockFile_(folder_ + "/registry.lock")
{
}

RegistryStore::~RegistryStore() = default;

RegistryStore::Identity RegistryStore::IdentityOf(const struct stat& info)
{
    // The leading true tells a real file from the default Identity, which stands for "nothing
    // loaded".
    return Identity{true,
                    static_cast<unsigned long long>(info.st_dev),
                    static_cast<unsigned long long>(info.st_ino),
                    static_cast<unsigned long long>(info.st_size),
                    static_cast<long long>(info.st_mtim.tv_sec),
                    static_cast<long long>(info.st_mtim.tv_nsec)};
}

std::string RegistryStore::problem()
{
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    refresh();
    return problem_;
}

LONG RegistryStore::read(const std::function<LONG(RegistryTree&)>& body)
{
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    const LONG result = refresh();
    return result != ERROR_SUCCESS ? result : body(tree_);
}

LONG RegistryStore::write(const std::function<LONG(RegistryTree&)>& body)
{
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    // Inside a transaction the lock is held already and the commit comes at its end.
    if (transactionDepth_ > 0) return problem_.empty() ? body(tree_) : LONG(ERROR_REGISTRY_CORRUPT);
    LONG result = lock();
    if (result != ERROR_SUCCESS) return result;
    LockRelease release([this] { unlock(); });
    // Must come after lock(): another process may commit until then, and a change built on the
    // older copy would overwrite its work.
    if ((result = refresh()) != ERROR_SUCCESS) return result;
    const uint64_t before = tree_.changes();
    result = body(tree_);
    // A body that changed nothing causes no file write and no new generation.
    if (tree_.changes() == before) return result;
    if (result != ERROR_SUCCESS) {
        invalidate();
        return result;
    }
    return commit();
}

LONG RegistryStore::transaction(const std::function<LONG()>& body)
{
    // The mutex is recursive because the body calls read() and write() on this same store and
    // thread.
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    // A nested transaction is part of the one around it.
    if (transactionDepth_ > 0) return body();
    LONG result = lock();
    if (result != ERROR_SUCCESS) return result;
    LockRelease release([this] { unlock(); });
    if ((result = refresh()) != ERROR_SUCCESS) return result;
    const uint64_t before = tree_.changes();
    // Stays false when the body throws, which is how the guard below tells an exception from a
    // returned failure.
    bool finished = false;
    {
        // Whatever the body leaves behind (a failure or an exception) is dropped.
        ++transactionDepth_;
        // Runs at the end of this block, before commit() and before the machine-wide lock is
        // released. The depth has to be back at 0 on every way out, or later writes would never be
        // saved.
        LockRelease end([&] {
            --transactionDepth_;
            if (!finished && tree_.changes() != before) invalidate();
        });
        result = body();
        finished = true;
    }
    if (tree_.changes() == before) return result;
    if (result != ERROR_SUCCESS) {
        invalidate();
        return result;
    }
    return commit();
}

LONG RegistryStore::refresh()
{
    // The file is not looked at here, since loading it would throw away the transaction's
    // uncommitted changes.
    if (transactionDepth_ > 0) return problem_.empty() ? LONG(ERROR_SUCCESS) : LONG(ERROR_REGISTRY_CORRUPT);
    struct stat info {};
    if (::stat(file_.c_str(), &info) != 0) {
        if (errno != ENOENT && errno != ENOTDIR) return ErrnoResult(errno);
        // No registry yet: the skeleton of a fresh machine.
        if (loaded_.valid || !problem_.empty() || tree_.changes() != 0 || loadedFd_) invalidate();
        return ERROR_SUCCESS;
    }
    const Identity now = IdentityOf(info);
    // A damaged file is remembered too: it is not parsed again until its identity changes.
    if (loaded_.valid && now == loaded_) return problem_.empty() ? LONG(ERROR_SUCCESS) : LONG(ERROR_REGISTRY_CORRUPT);
    return load();
}

LONG RegistryStore::load()
{
    posix::ScopedFd fd(posix::RetryOnEintr([&] { return ::open(file_.c_str(), O_RDONLY | O_CLOEXEC); }));
    if (!fd) {
        // The file vanished between stat and open, so refresh() looks again and settles on a fresh
        // tree or a newer file.
        if (errno == ENOENT) {
            invalidate();
            return refresh();
        }
        return ErrnoResult(errno);
    }
    struct stat info {};
    std::string text;
    // Taken from the open descriptor, not the path, so that identity and text belong to the same
    // file even if the path is replaced meanwhile.
    bool readable = ::fstat(fd.get(), &info) == 0;
    if (readable && info.st_size <= kMaxFileBytes) {
        // A file that shrank under us fails with EIO.
        text.resize(static_cast<size_t>(info.st_size));
        readable = posix::ReadExact(fd.get(), text.data(), text.size());
    }
    if (!readable) return ErrnoResult(errno != 0 ? errno : EIO);
    RegistryTree tree(false);
    std::string problem;
    if (info.st_size > kMaxFileBytes) {
        problem = "the file is larger than any registry";
    } else if (!RegistryText::Read(text, tree, problem)) {
        // Parsing stopped midway, so the partly filled tree is replaced.
        tree = RegistryTree();
    }
    tree_ = std::move(tree);
    problem_ = problem;
    loaded_ = IdentityOf(info);
    loadedFd_ = std::move(fd);
    return problem_.empty() ? LONG(ERROR_SUCCESS) : LONG(ERROR_REGISTRY_CORRUPT);
}

LONG RegistryStore::lock()
{
    // On a fresh machine the first write creates the folder, because the lock file lives in it.
    if (!MakeFolders(folder_)) return ErrnoResult(errno);
    return static_cast<LONG>(lock_.acquire(lockFile_, 0644));
}

void RegistryStore::unlock() { lock_.release(); }

LONG RegistryStore::commit()
{
    // Raised before the tree is turned into text so that the file carries the new number; a failed
    // replacement drops it with the copy.
    ++tree_.generation;
    posix::ScopedFd written;
    const DWORD error = posix::ReplaceFileAtomically(file_, RegistryText::Write(tree_), 0644,
                                                     posix::Durability::Flushed, &written);
    if (error != ERROR_SUCCESS) {
        invalidate();
        return static_cast<LONG>(error);
    }
    struct stat info {};
    ::fstat(written.get(), &info);
    // Our own commit counts as loaded, so the next refresh() does not parse it again.
    loaded_ = IdentityOf(info);
    loadedFd_ = std::move(written);
    return ERROR_SUCCESS;
}

void RegistryStore::invalidate()
{
    // A fresh machine until the file is read again (which it is at once when
    // it exists, as no loaded file matches it any more).
    loaded_ = Identity{};
    problem_.clear();
    tree_ = RegistryTree();
    loadedFd_.reset();
}

}  // namespace platform::registry
