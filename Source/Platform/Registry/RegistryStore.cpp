#include "Platform/Registry/RegistryStore.h"

#include <sys/file.h>

#include <map>

#include "Platform/Base/Machine.h"
#include "Platform/Internal/Unix.h"
#include "Platform/Registry/RegistryText.h"

namespace platform::registry {
namespace {

// A registry file larger than this is taken for damaged rather than read.
constexpr off_t kMaxFileBytes = off_t(512) << 20;

LONG ErrnoResult(int error) { return static_cast<LONG>(Win32FromErrno(error)); }

bool WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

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
    const std::string folder = MachinePath("registry");
    std::lock_guard<std::mutex> guard(lock);
    auto& store = (*stores)[folder];
    if (!store) store = std::make_shared<RegistryStore>(folder);
    return store;
}

RegistryStore::RegistryStore(std::string folder)
    : folder_(std::move(folder)),
      file_(folder_ + "/registry.txt"),
      lockFile_(folder_ + "/registry.lock"),
      newFile_(folder_ + "/registry.txt.new")
{
}

RegistryStore::~RegistryStore()
{
    if (loadedFd_ >= 0) ::close(loadedFd_);
    if (lockFd_ >= 0) ::close(lockFd_);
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
    if ((result = refresh()) != ERROR_SUCCESS) return result;
    const uint64_t before = tree_.changes();
    result = body(tree_);
    if (tree_.changes() == before) return result;
    if (result != ERROR_SUCCESS) {
        invalidate();
        return result;
    }
    return commit();
}

LONG RegistryStore::transaction(const std::function<LONG()>& body)
{
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    // A nested transaction is part of the one around it.
    if (transactionDepth_ > 0) return body();
    LONG result = lock();
    if (result != ERROR_SUCCESS) return result;
    LockRelease release([this] { unlock(); });
    if ((result = refresh()) != ERROR_SUCCESS) return result;
    const uint64_t before = tree_.changes();
    bool finished = false;
    {
        // Whatever the body leaves behind (a failure or an exception) is dropped.
        ++transactionDepth_;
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
    if (transactionDepth_ > 0) return problem_.empty() ? LONG(ERROR_SUCCESS) : LONG(ERROR_REGISTRY_CORRUPT);
    struct stat info {};
    if (::stat(file_.c_str(), &info) != 0) {
        if (errno != ENOENT && errno != ENOTDIR) return ErrnoResult(errno);
        // No registry yet: the skeleton of a fresh machine.
        if (loaded_.valid || !problem_.empty() || tree_.changes() != 0 || loadedFd_ >= 0) {
            tree_ = RegistryTree();
            problem_.clear();
            loaded_ = Identity{};
            if (loadedFd_ >= 0) ::close(loadedFd_);
            loadedFd_ = -1;
        }
        return ERROR_SUCCESS;
    }
    const Identity now{true,
                       static_cast<unsigned long long>(info.st_dev),
                       static_cast<unsigned long long>(info.st_ino),
                       static_cast<unsigned long long>(info.st_size),
                       static_cast<long long>(info.st_mtim.tv_sec),
                       static_cast<long long>(info.st_mtim.tv_nsec)};
    if (loaded_.valid && now == loaded_) return problem_.empty() ? LONG(ERROR_SUCCESS) : LONG(ERROR_REGISTRY_CORRUPT);
    return load();
}

LONG RegistryStore::load()
{
    const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            invalidate();
            return refresh();
        }
        return ErrnoResult(errno);
    }
    struct stat info {};
    std::string text;
    bool readable = ::fstat(fd, &info) == 0;
    if (readable && info.st_size <= kMaxFileBytes) {
        text.resize(static_cast<size_t>(info.st_size));
        size_t done = 0;
        while (readable && done < text.size()) {
            const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n == 0) errno = EIO;  // the file shrank under us
            readable = n > 0;
            if (readable) done += static_cast<size_t>(n);
        }
    }
    if (!readable) {
        const LONG result = ErrnoResult(errno != 0 ? errno : EIO);
        ::close(fd);
        return result;
    }
    RegistryTree tree(false);
    std::string problem;
    if (info.st_size > kMaxFileBytes) {
        problem = "the file is larger than any registry";
    } else if (!RegistryText::Read(text, tree, problem)) {
        tree = RegistryTree();
    }
    tree_ = std::move(tree);
    problem_ = problem;
    loaded_ = Identity{true,
                       static_cast<unsigned long long>(info.st_dev),
                       static_cast<unsigned long long>(info.st_ino),
                       static_cast<unsigned long long>(info.st_size),
                       static_cast<long long>(info.st_mtim.tv_sec),
                       static_cast<long long>(info.st_mtim.tv_nsec)};
    if (loadedFd_ >= 0) ::close(loadedFd_);
    loadedFd_ = fd;
    return problem_.empty() ? LONG(ERROR_SUCCESS) : LONG(ERROR_REGISTRY_CORRUPT);
}

LONG RegistryStore::lock()
{
    if (!MakeFolders(folder_)) return ErrnoResult(errno);
    const int fd = ::open(lockFile_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return ErrnoResult(errno);
    // A fresh open file description each time: a lock inherited over fork or
    // held by another thread's descriptor must still exclude this writer.
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            const LONG result = ErrnoResult(errno);
            ::close(fd);
            return result;
        }
    }
    lockFd_ = fd;
    return ERROR_SUCCESS;
}

void RegistryStore::unlock()
{
    if (lockFd_ >= 0) ::close(lockFd_);
    lockFd_ = -1;
}

LONG RegistryStore::commit()
{
    ++tree_.generation;
    const std::string text = RegistryText::Write(tree_);
    const int fd = ::open(newFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const auto fail = [&](int error) {
        if (fd >= 0) {
            ::close(fd);
            ::unlink(newFile_.c_str());
        }
        invalidate();
        return ErrnoResult(error);
    };
    if (fd < 0) return fail(errno);
    // The new file must be whole on the disk before it takes the old one's name.
    if (!WriteAll(fd, text)) return fail(errno != 0 ? errno : EIO);
    if (::fsync(fd) != 0) return fail(errno);
    if (::rename(newFile_.c_str(), file_.c_str()) != 0) return fail(errno);
    if (const int dir = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    struct stat info {};
    ::fstat(fd, &info);
    loaded_ = Identity{true,
                       static_cast<unsigned long long>(info.st_dev),
                       static_cast<unsigned long long>(info.st_ino),
                       static_cast<unsigned long long>(info.st_size),
                       static_cast<long long>(info.st_mtim.tv_sec),
                       static_cast<long long>(info.st_mtim.tv_nsec)};
    if (loadedFd_ >= 0) ::close(loadedFd_);
    loadedFd_ = fd;
    return ERROR_SUCCESS;
}

void RegistryStore::invalidate()
{
    // A fresh machine until the file is read again (which it is at once when
    // it exists, as no loaded file matches it any more).
    loaded_ = Identity{};
    problem_.clear();
    tree_ = RegistryTree();
    if (loadedFd_ >= 0) ::close(loadedFd_);
    loadedFd_ = -1;
}

}  // namespace platform::registry
