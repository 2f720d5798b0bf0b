// The settings file on disk. This stand-in for an outside server talks to
// Linux directly here, in this one file: the file must be created with mode
// 0600 from the start, and commits need a lock that waits across processes.
#include "Outside/Settings/SettingsFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "Outside/Settings/SettingsText.h"
#include "Platform/Base/Errors.h"
#include "Platform/Base/Machine.h"
#include "Platform/Base/Strings.h"
#include "Platform/Log/EventLog.h"

namespace settings {
namespace {

constexpr size_t kMaxFileSize = 16u << 20;

HRESULT ErrnoResult(int error)
{
    switch (error) {
    case EACCES:
    case EPERM: return E_ACCESSDENIED;
    case ENOSPC: return HRESULT_FROM_WIN32(112u);  // ERROR_DISK_FULL
    case ENOENT: return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    default: return E_FAIL;
    }
}

// Owns one descriptor.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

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

// The folder exists with mode 0700 when this process made it.
bool EnsureFolder(const std::string& folder)
{
    if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) return true;
    return false;
}

}  // namespace

HRESULT DamagedFileCode() { return HRESULT_FROM_WIN32(ERROR_BAD_FORMAT); }

SettingsFile& SettingsFile::Instance()
{
    static SettingsFile instance;
    return instance;
}

std::string SettingsFile::FolderPath() { return platform::MachinePath("settings"); }
std::string SettingsFile::FilePath() { return FolderPath() + "/settings.ini"; }

HRESULT SettingsFile::Load(SettingsData& out)
{
    std::lock_guard<std::mutex> guard(mutex_);
    return LoadLocked(FilePath(), out);
}

HRESULT SettingsFile::LoadLocked(const std::string& path, SettingsData& out)
{
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        if (errno == ENOENT) {
            // A fresh machine: nothing was ever committed.
            out = DefaultSettings();
            return S_OK;
        }
        const HRESULT hr = ErrnoResult(errno);
        ReportDamage(path, std::string("cannot be opened: ") + std::strerror(errno), hr);
        return hr;
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const HRESULT hr = ErrnoResult(errno);
            ReportDamage(path, std::string("cannot be read: ") + std::strerror(errno), hr);
            return hr;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
        if (text.size() > kMaxFileSize) break;
    }
    if (cached_ && cachedPath_ == path && cachedText_ == text) {
        if (SUCCEEDED(cachedResult_)) lastReported_.clear();
        if (SUCCEEDED(cachedResult_)) out = cachedData_;
        return cachedResult_;
    }

    SettingsData data;
    HRESULT hr = S_OK;
    ParseError error;
    if (text.size() > kMaxFileSize) {
        hr = DamagedFileCode();
        ReportDamage(path, "is larger than 16 MiB", hr);
    } else if (!ParseSettings(text, data, error)) {
        hr = DamagedFileCode();
        const std::string where = error.line ? " at line " + std::to_string(error.line) : std::string();
        ReportDamage(path, "is damaged" + where + ": " + error.reason, hr);
    }
    cached_ = true;
    cachedPath_ = path;
    cachedText_ = std::move(text);
    cachedResult_ = hr;
    if (SUCCEEDED(hr)) {
        lastReported_.clear();
        cachedData_ = data;
        out = std::move(data);
    }
    return hr;
}

void SettingsFile::ReportDamage(const std::string& path, const std::string& what, HRESULT code)
{
    // One record for each trouble, however often it is met.
    if (path + what == lastReported_) return;
    lastReported_ = path + what;
    const std::u16string text = platform::Widen("The settings file " + path + " " + what +
                                                ". The configuration server refuses every request until the file is "
                                                "repaired or removed.");
    if (HANDLE source = RegisterEventSourceW(nullptr, u"settingsserver")) {
        LPCWSTR strings[] = {text.c_str()};
        ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, static_cast<DWORD>(code), nullptr, 1, 0, strings, nullptr);
        DeregisterEventSourceW(source);
    }
    OutputDebugStringW((u"settingsserver: " + text + u"\n").c_str());
}

HRESULT SettingsFile::Commit(const std::function<void(SettingsData&)>& change)
{
    const std::string folder = FolderPath();
    const std::string path = FilePath();
    if (!EnsureFolder(folder)) return ErrnoResult(errno);

    // The machine-wide commit lock: held from reading what is stored until the
    // new file has replaced it.
    Descriptor lock(::open((folder + "/settings.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lock.get() < 0) return ErrnoResult(errno);
    while (::flock(lock.get(), LOCK_EX) != 0) {
        if (errno != EINTR) return ErrnoResult(errno);
    }

    SettingsData current;
    HRESULT hr = Load(current);
    if (FAILED(hr)) return hr;  // never overwrite a file that holds settings we could not read
    change(current);
    const std::string text = FormatSettings(current);

    static std::atomic<unsigned> counter{0};
    const std::string temporary =
        path + "." + std::to_string(::getpid()) + "." + std::to_string(++counter) + ".tmp";
    Descriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (file.get() < 0) return ErrnoResult(errno);
    bool written = WriteAll(file.get(), text) && ::fsync(file.get()) == 0;
    int error = errno;
    written = (::close(file.release()) == 0) && written;
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        if (written) error = errno;
        ::unlink(temporary.c_str());
        return ErrnoResult(error);
    }
    Descriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() >= 0) ::fsync(directory.get());
    return S_OK;
}

}  // namespace settings
