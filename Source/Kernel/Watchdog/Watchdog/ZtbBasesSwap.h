// Replacing the anti-virus databases from a folder: the databases folder is
// copied into a backup folder, emptied of its files and filled from the
// source folder. Sub-folders are never touched. Nothing is deleted before the
// backup is complete, and a failed fill puts the backed-up files back, so the
// databases folder always ends with either the old set or the new one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Platform/Windows.h"

class CZtbBasesSwap {
public:
    CZtbBasesSwap(std::u16string basesFolder, std::u16string backupFolder);

    // The name of a database file, by the extensions that the updater knows
    // (".set", ".vnd", ".avc", ".lst", ".dt", ".xml", ".vnb", ".dif"), tried in
    // that order; a name shorter than the extension under test never counts.
    static bool IsDatabaseFileName(std::u16string_view name);
    // An absolute native path ("c:\..." or "/...") of an existing folder.
    static bool IsExistingAbsoluteFolder(const std::u16string& folder);
    // The names of the files (not folders) of a folder; S_OK or the listing's
    // failure as an HRESULT of the Win32 facility.
    static HRESULT ListFiles(const std::u16string& folder, std::vector<std::u16string>& names);
    // `folder` + separator + `name`.
    static std::u16string Join(const std::u16string& folder, const std::u16string& name);

    // The source must be an existing folder, other than the databases folder
    // and the backup folder, that holds at least one database file.
    HRESULT CheckSource(const std::u16string& source) const;
    // Copies every file of the databases folder into the backup folder,
    // overwriting; stops at the first file that fails to copy.
    HRESULT Backup();
    // Deletes the files of the databases folder and copies in those of
    // `source`; when a copy fails, the backed-up files are put back.
    HRESULT Replace(const std::u16string& source);

private:
    HRESULT CopyFiles(const std::u16string& from, const std::vector<std::u16string>& names,
                      const std::u16string& to) const;
    void DeleteFiles(const std::u16string& folder) const;
    void Restore() const;

    std::u16string basesFolder_;
    std::u16string backupFolder_;
    std::vector<std::u16string> backedUp_;
};
