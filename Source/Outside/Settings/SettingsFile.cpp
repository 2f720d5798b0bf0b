// The settings file on disk. This stand-in for an outside server talks to
// Linux directly here, in this one file, through the platform's POSIX helpers:
// the file must be created with mode 0600 from the start, and commits take the
// same machine-wide lock and atomic replacement as the registry's.
#include "Outside/Settings/SettingsFile.h"

#include <cstring>

#include "Outside/Settings/SettingsText.h"
#include "Platform/Base/Errors.h"
#include "Platform/Base/Machine.h"
#include "Platform/Base/Strings.h"
#include "Platform/Internal/Posix.h"
#include "Platform/Log/EventLog.h"

namespace settings {
namespace {

constexpr size_t kMaxFileSize = 16u << 20;

using platform::posix::ScopedFd;

HRESULT Win32Result(DWORD error) { return HRESULT_FROM_WIN32(error); }
HRESULT ErrnoResult(int error) { return Win32Result(platform::Win32FromErrno(error)); }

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
    ScopedFd fd(platform::posix::RetryOnEintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY); }));
    if (!fd) {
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
    if (!platform::posix::ReadAll(fd.get(), text, kMaxFileSize) && errno != EFBIG) {
        const HRESULT hr = ErrnoResult(errno);
        ReportDamage(path, std::string("cannot be read: ") + std::strerror(errno), hr);
        return hr;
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
    platform::posix::MachineLock lock;
    if (const DWORD error = lock.acquire(folder + "/settings.lock", 0600); error != ERROR_SUCCESS)
        return Win32Result(error);

    SettingsData current;
    HRESULT hr = Load(current);
    if (FAILED(hr)) return hr;  // never overwrite a file that holds settings we could not read
    change(current);
    const DWORD error = platform::posix::ReplaceFileAtomically(path, FormatSettings(current), 0600);
    return error == ERROR_SUCCESS ? S_OK : Win32Result(error);
}

}  // namespace settings
