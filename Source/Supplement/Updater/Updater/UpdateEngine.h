// UpdateEngine: one update of the anti-virus databases folder. It backs up
// the installed databases, fetches the new files through a transport into
// the temporary folder, checks each against the signature that the update
// index gives, keeps the installed files that are still valid and replaces
// the rest; it also puts the backup back (Rollback) and stops on request.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "FileSignatureChecker.h"
#include "UpdateDescription.h"
#include "UpdateTransport.h"

class UpdateEngine {
public:
    enum Mode : LONG { modeFolder = 1, modeInternet = 5 };
    enum State : LONG {
        stateIdle = 0,
        stateInitialised = 1,
        stateRunning = 2,
        stateRollingBack = 3,
        stateStopRequested = 4,
    };

    // What Init takes; a null text stands for a missing one.
    struct Settings {
        LONG mode = 0;
        const WCHAR* basesFolder = nullptr;
        const WCHAR* backupFolder = nullptr;
        const WCHAR* tempFolder = nullptr;
        const WCHAR* source = nullptr;
        const WCHAR* proxyName = nullptr;
        DWORD proxyPort = 0;
        const WCHAR* proxyUser = nullptr;
        const WCHAR* proxyPassword = nullptr;
        const WCHAR* indexFileName = nullptr;
        FileSignatureChecker* checker = nullptr;
        const WCHAR* userAgent = nullptr;
        DWORD optionFlags = 0;
    };

    UpdateEngine() = default;
    UpdateEngine(const UpdateEngine&) = delete;
    UpdateEngine& operator=(const UpdateEngine&) = delete;

    // UPD_E_ARG (nothing changed) for a missing text, checker or user
    // agent; else stores everything and becomes initialised, S_OK.
    HRESULT Init(const Settings& settings);
    // Once per Init: UPD_E_BUSY in any other state.
    HRESULT Run();
    // The running update ends with UPD_W_STOPPED at its next check; a
    // transfer in progress is cut short.
    HRESULT Stop();
    // Puts back the databases that the last run backed up: only after a run
    // that made its backup, and never while one runs (E_FAIL, nothing
    // changed).
    HRESULT Rollback();

    LONG State() const { return state_.load(); }
    const std::u16string& InstalledDate() const { return installedDate_; }
    bool BackupMade() const { return backupMade_.load(); }

    // True when `date` is strictly later than `installed`, both read as day
    // (1-2), month (3-4), year (5-10), hour (11-12) and minute (13-14);
    // an empty `installed` is earlier than anything.
    static bool IsLaterDate(const std::u16string& date, const std::u16string& installed);

private:
    HRESULT DownloadUpdate();
    HRESULT FolderUpdate();
    HRESULT BackupInstalled();
    // Checks a folder's index, its file list and every listed file; sets the
    // installed date on success and clears it on failure. `names`, when
    // given, gets the index, the file list and every listed file.
    HRESULT VerifyFolder(const std::u16string& folder, std::vector<std::u16string>* names = nullptr);
    HRESULT MakeTransport();
    bool StopRequested() const { return state_.load() == stateStopRequested; }
    std::u16string Path(const std::u16string& folder, const std::u16string& name) const;

    std::unique_ptr<UpdateTransport> transport_;
    LONG mode_ = 0;
    std::u16string backupFolder_;
    std::u16string basesFolder_;
    std::u16string tempFolder_;
    std::u16string source_;
    std::u16string proxyName_;
    DWORD proxyPort_ = 0;
    std::u16string proxyUser_;
    std::u16string proxyPassword_;
    std::u16string indexFileName_;
    std::u16string installedDate_;
    std::atomic<LONG> state_{stateIdle};
    FileSignatureChecker* checker_ = nullptr;
    std::u16string userAgent_;
    DWORD optionFlags_ = 0;
    // This run backed the databases up (and a rollback may restore them);
    // a run is in progress.
    std::atomic<bool> backupMade_{false};
    std::atomic<bool> running_{false};
};
