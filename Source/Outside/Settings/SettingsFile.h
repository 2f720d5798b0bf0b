// The committed settings of this machine: one text file under the machine root
// ($PLATFORM_ROOT/settings/settings.ini, mode 0600 in a 0700 folder, since it
// holds proxy passwords), shared by every process. Readers see the last
// commit; commits are serialised across processes by a lock file and replace
// the file atomically (a new file, then rename). A file that does not parse is
// refused, with one error record naming the file and the line, until it is
// repaired: the server never falls back to defaults over a file that holds
// settings.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "Outside/Settings/SettingsData.h"
#include "Platform/Base/Errors.h"

namespace settings {

// What a damaged or unreadable settings file answers.
HRESULT DamagedFileCode();

class SettingsFile {
public:
    static SettingsFile& Instance();

    // The committed settings (the defaults when no file exists yet).
    HRESULT Load(SettingsData& out);
    // Under the machine-wide commit lock: reads what is stored now, lets
    // `change` modify it and stores the result.
    HRESULT Commit(const std::function<void(SettingsData&)>& change);

    static std::string FolderPath();
    static std::string FilePath();

private:
    HRESULT LoadLocked(const std::string& path, SettingsData& out);
    void ReportDamage(const std::string& path, const std::string& what, HRESULT code);

    // The last text read and what it gave. The text itself is compared on
    // every request: a file's identity and time stamps could repeat when
    // commits follow each other quickly, its text cannot deceive.
    std::mutex mutex_;
    bool cached_ = false;
    std::string cachedPath_;
    std::string cachedText_;
    HRESULT cachedResult_ = S_OK;
    SettingsData cachedData_;
    std::string lastReported_;  // the trouble last recorded, until a good read
};

}  // namespace settings
