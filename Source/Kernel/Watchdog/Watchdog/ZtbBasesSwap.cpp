/*
 * Swaps the files of one folder for those of another and can undo a swap that fails halfway.
 * CheckSource only reads, Backup copies the current files aside and remembers their names in
 * backedUp_, and Replace empties the folder and fills it, calling Restore when a copy fails.
 * Backup must have succeeded before Replace, because Restore brings back only the names in that
 * list. Only files directly in the folders take part.
 */
#include "Kernel/Watchdog/Watchdog/ZtbBasesSwap.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "Common/DatabaseFileName.h"
#include "Common/TraceRecord.h"

namespace {

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// A failed file operation: a record with the Win32 error and its text, and
// the error as an HRESULT.
HRESULT RecordFileFailure(const CTraceLocation& location, DWORD error, const std::u16string& path)
{
    // HRESULT_FROM_WIN32(0) is S_OK, which callers testing FAILED would take for success. With
    // ERROR_INVALID_FUNCTION, which is 1, the result is 0x80070001.
    if (error == 0) error = ERROR_INVALID_FUNCTION;
    const HRESULT code = HRESULT_FROM_WIN32(error);
    CTraceRecord record;
    record.SetLocation(location).SetLevel(TRACE_LEVEL_ERROR).SetCode(code).SetSystemError(error);
    record.AppendText(path);
    record.Emit();
    return code;
}

// The same folder, however it is spelled (symbolic links and "..").
bool SameFolder(const std::u16string& a, const std::u16string& b)
{
    WCHAR fullA[1024] = {};
    WCHAR fullB[1024] = {};
    const DWORD lengthA = GetFullPathNameW(a.c_str(), 1024, fullA, nullptr);
    const DWORD lengthB = GetFullPathNameW(b.c_str(), 1024, fullB, nullptr);
    // A result of 1024 or more is the size the path would need, so the buffer holds no usable
    // path; such a pair counts as different.
    if (lengthA == 0 || lengthA >= 1024 || lengthB == 0 || lengthB >= 1024) return false;
    std::error_code error;
    // The error_code overload does not throw. A backup folder that does not exist yet gives false,
    // so a first swap gets past this test.
    return std::filesystem::equivalent(platform::Narrow(fullA), platform::Narrow(fullB), error);
}

}  // namespace

CZtbBasesSwap::CZtbBasesSwap(std::u16string basesFolder, std::u16string backupFolder)
    : basesFolder_(std::move(basesFolder)), backupFolder_(std::move(backupFolder))
{
}

// The leading :: picks the free function; without it the method would call itself.
bool CZtbBasesSwap::IsDatabaseFileName(std::u16string_view name) { return ::IsDatabaseFileName(name); }

bool CZtbBasesSwap::IsExistingAbsoluteFolder(const std::u16string& folder)
{
    // "C:\Bases" passes, while "C:Bases" fails because it depends on the drive's current
    // directory. The size test comes first and keeps the three index reads in range.
    const bool drivePath = folder.size() >= 3 && folder[1] == u':' && IsSeparator(folder[2]) &&
                           ((folder[0] >= u'a' && folder[0] <= u'z') || (folder[0] >= u'A' && folder[0] <= u'Z'));
    const bool rootedPath = !folder.empty() && IsSeparator(folder[0]);
    if (!drivePath && !rootedPath) return false;
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::u16string CZtbBasesSwap::Join(const std::u16string& folder, const std::u16string& name)
{
    // "C:\Bases\" and "a" give "C:\Bases\a", without a doubled separator.
    if (!folder.empty() && IsSeparator(folder.back())) return folder + name;
    return folder + u"\\" + name;
}

HRESULT CZtbBasesSwap::ListFiles(const std::u16string& folder, std::vector<std::u16string>& names)
{
    names.clear();
    const std::u16string pattern = Join(folder, u"*.*");
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return RecordFileFailure(TRACE_LOCATION(), GetLastError(), pattern);
    // FindFirstFileW has already delivered the first entry, so the body runs before the next
    // search. The continue below jumps to the loop condition, so skipping a folder still advances.
    do {
        // Sub-folders, "." and ".." are left alone.
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        names.emplace_back(found.cFileName);
    } while (FindNextFileW(search, &found));
    // Read before FindClose, which may change the last error. The loop ends both at the end of the
    // listing and on a failure, and only this code tells them apart.
    const DWORD error = GetLastError();
    FindClose(search);
    if (error != ERROR_NO_MORE_FILES) return RecordFileFailure(TRACE_LOCATION(), error, pattern);
    return S_OK;
}

HRESULT CZtbBasesSwap::CheckSource(const std::u16string& source) const
{
    const DWORD attributes = GetFileAttributesW(source.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return RecordFileFailure(TRACE_LOCATION(), GetLastError(), source);
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return RecordFileFailure(TRACE_LOCATION(), ERROR_DIRECTORY, source);
    // Filling a folder from itself, or from the backup that is about to be
    // overwritten, would lose the databases.
    if (SameFolder(source, basesFolder_) || SameFolder(source, backupFolder_))
        return RecordFileFailure(TRACE_LOCATION(), ERROR_INVALID_PARAMETER, source);
    std::vector<std::u16string> names;
    const HRESULT hr = ListFiles(source, names);
    if (FAILED(hr)) return hr;
    // One database name is enough to accept the source; Replace later copies every file there,
    // whatever its name.
    for (const std::u16string& name : names) {
        if (IsDatabaseFileName(name)) return S_OK;
    }
    return RecordFileFailure(TRACE_LOCATION(), ERROR_FILE_NOT_FOUND, Join(source, u"*.*"));
}

HRESULT CZtbBasesSwap::CopyFiles(const std::u16string& from, const std::vector<std::u16string>& names,
                                 const std::u16string& to) const
{
    // Stops at the first failure and leaves the files already copied in place. FALSE lets
    // CopyFileW overwrite, which a reused backup folder needs.
    for (const std::u16string& name : names) {
        const std::u16string source = Join(from, name);
        if (!CopyFileW(source.c_str(), Join(to, name).c_str(), FALSE))
            return RecordFileFailure(TRACE_LOCATION(), GetLastError(), source);
    }
    return S_OK;
}

HRESULT CZtbBasesSwap::Backup()
{
    std::vector<std::u16string> names;
    HRESULT hr = ListFiles(basesFolder_, names);
    if (FAILED(hr)) return hr;
    hr = CopyFiles(basesFolder_, names, backupFolder_);
    if (FAILED(hr)) return hr;
    // Set only after every copy succeeded. Files from an earlier swap may remain in the backup
    // folder, but they are not in this list: with a and b saved now and an old x beside them,
    // Restore copies back a and b only.
    backedUp_ = std::move(names);
    return S_OK;
}

void CZtbBasesSwap::DeleteFiles(const std::u16string& folder) const
{
    std::vector<std::u16string> names;
    // When the listing fails nothing is deleted, and ListFiles has already recorded the error.
    if (FAILED(ListFiles(folder, names))) return;
    // A file that cannot be deleted is overwritten by the copy that follows.
    for (const std::u16string& name : names) DeleteFileW(Join(folder, name).c_str());
}

HRESULT CZtbBasesSwap::Replace(const std::u16string& source)
{
    std::vector<std::u16string> names;
    // The source is listed before anything is deleted, so one that cannot be read leaves the
    // databases untouched.
    HRESULT hr = ListFiles(source, names);
    if (FAILED(hr)) return hr;
    DeleteFiles(basesFolder_);
    hr = CopyFiles(source, names, basesFolder_);
    // The caller gets the copy's error even when the old files are back.
    if (FAILED(hr)) Restore();
    return hr;
}

void CZtbBasesSwap::Restore() const
{
    // Clears what the failed copy brought in, so that new files do not mix with the old set.
    DeleteFiles(basesFolder_);
    // A failed file is recorded and the loop goes on, to bring back as many files as possible.
    for (const std::u16string& name : backedUp_) {
        const std::u16string backup = Join(backupFolder_, name);
        if (!CopyFileW(backup.c_str(), Join(basesFolder_, name).c_str(), FALSE))
            RecordFileFailure(TRACE_LOCATION(), GetLastError(), backup);
    }
}
