// The folder operations of an update: which files are databases, ensuring
// folders, clearing and copying the database files of a folder, and the
// checks that keep names read from update files inside their folders.
// Folders and files that are not databases are never touched.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Platform/Windows.h"

class UpdateFolderOps {
public:
    // The local settings file of the databases folder, which lists the
    // update sites: a database file by its extension, but never deleted
    // from the databases folder as one.
    static constexpr std::u16string_view kSettingsFileName = u"updcfg.xml";

    static bool IsDatabaseFile(std::u16string_view name);
    static bool IsSettingsFile(std::u16string_view name);
    // A name that stays inside the folder it is joined to: not empty, no
    // folder separator or drive colon, not "." or "..".
    static bool IsPlainName(std::u16string_view name);
    // A server folder relative to the update source: empty, or parts joined
    // by separators, none of them ".."; not rooted and without a drive.
    static bool IsRelativeServerPath(std::u16string_view path);

    static std::u16string Join(const std::u16string& folder, std::u16string_view name);

    // S_OK when created, UPD_S_FOLDER_EXISTS when it was there, UPD_E_FOLDER
    // when it cannot be made, UPD_E_ARG for an empty text.
    static HRESULT EnsureFolder(const std::u16string& folder);
    // EnsureFolder, and when that fails every folder on the way from the
    // left, then the folder itself; the last result.
    static HRESULT EnsurePath(const std::u16string& folder);

    // The database files of a folder. A folder without files, or one that
    // does not exist, has none (S_OK); another failure of the search is
    // answered as an HRESULT of the Win32 facility.
    static HRESULT ListDatabaseFiles(const std::u16string& folder, std::vector<std::u16string>& names);
    // Deletes every database file of `folder` (but the settings file when
    // `spareSettings`); tries them all and answers the first failure.
    static HRESULT Clear(const std::u16string& folder, bool spareSettings);
    // Copies every database file of `from` into `to`, overwriting; stops at
    // the first that fails.
    static HRESULT Copy(const std::u16string& from, const std::u16string& to);
    // Copies the named files of `from` into `to`, overwriting; stops at the
    // first that fails.
    static HRESULT CopyNamed(const std::u16string& from, const std::vector<std::u16string>& names,
                             const std::u16string& to);
    static bool SameNameNoCase(std::u16string_view a, std::u16string_view b);
};
