/*
 * Decides which names an update may use and does its file work: making folders, and listing,
 * deleting and copying the database files in them. Clear and Copy both start from
 * ListDatabaseFiles, so subfolders and files that IsDatabaseFile rejects stay out of their reach,
 * while CopyNamed takes the caller's list as it is and filters nothing. No state is kept between
 * calls, and failures come back as HRESULTs that a caller can chain with SUCCEEDED.
 */
#include "UpdateFolderOps.h"

#include "Common/Codes/ResultCodes.h"
#include "Common/DatabaseFileName.h"
#include "UpdaterTrace.h"

namespace {

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

char16_t LowerAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool IsFolder(const std::u16string& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

bool UpdateFolderOps::IsDatabaseFile(std::u16string_view name) { return IsDatabaseFileName(name); }

// Folds only A to Z: "UPDCFG.XML" equals "updcfg.xml", but other letters must match exactly,
// whatever the locale.
bool UpdateFolderOps::SameNameNoCase(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    }
    return true;
}

bool UpdateFolderOps::IsSettingsFile(std::u16string_view name) { return SameNameNoCase(name, kSettingsFileName); }

bool UpdateFolderOps::IsPlainName(std::u16string_view name)
{
    if (name.empty() || name == u"." || name == u"..") return false;
    for (char16_t c : name) {
        // A colon could name a drive or an NTFS stream. A zero character would end the name early
        // once it is passed on through c_str(), so the file opened would not be the name tested.
        if (IsSeparator(c) || c == u':' || c == 0) return false;
    }
    return true;
}

bool UpdateFolderOps::IsRelativeServerPath(std::u16string_view path)
{
    if (path.empty()) return true;
    if (IsSeparator(path[0])) return false;
    size_t start = 0;
    // Takes one part per turn. For "a/../b" the parts are "a" and then "..", which refuses the
    // path. The test is <= so that a trailing separator, as in "a/", yields one last empty part,
    // which passes.
    while (start <= path.size()) {
        size_t end = start;
        while (end < path.size() && !IsSeparator(path[end])) ++end;
        const std::u16string_view part = path.substr(start, end - start);
        if (part == u"..") return false;
        for (char16_t c : part) {
            if (c == u':' || c == 0) return false;
        }
        start = end + 1;
    }
    return true;
}

std::u16string UpdateFolderOps::Join(const std::u16string& folder, std::u16string_view name)
{
    std::u16string path = folder;
    // An empty folder gets no separator, so the result is the bare name and not a path from the
    // root.
    if (!path.empty() && !IsSeparator(path.back())) path += u'\\';
    path += name;
    return path;
}

HRESULT UpdateFolderOps::EnsureFolder(const std::u16string& folder)
{
    if (folder.empty()) return UPD_E_ARG;
    if (IsFolder(folder)) return UPD_S_FOLDER_EXISTS;
    if (CreateDirectoryW(folder.c_str(), nullptr)) return S_OK;
    // The folder may have appeared since the first test. The same error also comes when a file has
    // that name, so the path is tested again.
    if (GetLastError() == ERROR_ALREADY_EXISTS && IsFolder(folder)) return UPD_S_FOLDER_EXISTS;
    return UPD_E_FOLDER;
}

HRESULT UpdateFolderOps::EnsurePath(const std::u16string& folder)
{
    HRESULT hr = EnsureFolder(folder);
    if (SUCCEEDED(hr)) return hr;
    // Each folder on the way, from the left; their results do not matter,
    // only whether the folder itself can be made at the end.
    for (size_t i = 1; i < folder.size(); ++i) {
        // For "C:\a\b" this tries "C:" and "C:\a"; the full path is left to the call after the
        // loop. Starting at 1 skips a leading separator, and the second test skips the repeat in a
        // doubled one.
        if (IsSeparator(folder[i]) && !IsSeparator(folder[i - 1])) EnsureFolder(folder.substr(0, i));
    }
    hr = EnsureFolder(folder);
    if (FAILED(hr)) UpdaterError(TRACE_LOCATION(), hr, folder);
    return hr;
}

HRESULT UpdateFolderOps::ListDatabaseFiles(const std::u16string& folder, std::vector<std::u16string>& names)
{
    names.clear();
    const std::u16string pattern = Join(folder, u"*.*");
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return S_OK;
        return UpdaterSystemError(TRACE_LOCATION(), error, pattern);
    }
    do {
        // In a do-while loop, continue still evaluates the condition, so the search moves on to
        // the next entry.
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        if (IsDatabaseFile(found.cFileName)) names.emplace_back(found.cFileName);
    } while (FindNextFileW(search, &found));
    // Read before FindClose, which may change the last error; it tells the normal end of the list
    // from a search that broke off.
    const DWORD error = GetLastError();
    FindClose(search);
    if (error != ERROR_NO_MORE_FILES) return UpdaterSystemError(TRACE_LOCATION(), error, pattern);
    return S_OK;
}

HRESULT UpdateFolderOps::Clear(const std::u16string& folder, bool spareSettings)
{
    std::vector<std::u16string> names;
    // The names are collected and the search closed before the first deletion, so deleting cannot
    // disturb the listing.
    HRESULT hr = ListDatabaseFiles(folder, names);
    if (FAILED(hr)) return hr;
    for (const std::u16string& name : names) {
        if (spareSettings && IsSettingsFile(name)) continue;
        const std::u16string path = Join(folder, name);
        if (!DeleteFileW(path.c_str()) && SUCCEEDED(hr)) hr = UpdaterSystemError(TRACE_LOCATION(), GetLastError(), path);
    }
    return hr;
}

HRESULT UpdateFolderOps::CopyNamed(const std::u16string& from, const std::vector<std::u16string>& names,
                                   const std::u16string& to)
{
    for (const std::u16string& name : names) {
        const std::u16string source = Join(from, name);
        if (!CopyFileW(source.c_str(), Join(to, name).c_str(), FALSE))
            return UpdaterSystemError(TRACE_LOCATION(), GetLastError(), source);
    }
    return S_OK;
}

HRESULT UpdateFolderOps::Copy(const std::u16string& from, const std::u16string& to)
{
    std::vector<std::u16string> names;
    // A missing source folder lists as empty, so the copy then succeeds without copying anything.
    const HRESULT hr = ListDatabaseFiles(from, names);
    if (FAILED(hr)) return hr;
    return CopyNamed(from, names, to);
}
