// FindFirstFileW, FindNextFileW and FindClose: a listing of one folder taken
// when the search starts, filtered by the pattern's last part and sorted as
// Windows lists an NTFS folder ("." and ".." first, then by name without
// regard to case).
#include <dirent.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "Platform/Base/Handles.h"
#include "Platform/Base/Strings.h"
#include "Platform/Files/FilePaths.h"
#include "Platform/Files/WildcardPattern.h"

namespace platform {
namespace {

// The stat result is taken while the folder is listed, so FindNextFileW later reports sizes and
// times as they were when the search began, even if the file has changed or gone since.
struct FoundEntry {
    std::u16string name;
    struct stat info;
};

class FindObject : public KernelObject {
public:
    explicit FindObject(std::vector<FoundEntry> entries) : entries_(std::move(entries)) {}

    // Fills the next entry; false at the end.
    bool next(WIN32_FIND_DATAW& data)
    {
        // The end check and the step forward happen under one lock, so threads sharing a search
        // handle each get a different entry.
        std::lock_guard<std::mutex> guard(lock_);
        if (position_ >= entries_.size()) return false;
        Fill(entries_[position_++], data);
        return true;
    }

private:
    static void Fill(const FoundEntry& entry, WIN32_FIND_DATAW& data)
    {
        // Clearing the whole structure supplies the terminator of cFileName, the empty alternate
        // name and the zero size that folders keep.
        data = WIN32_FIND_DATAW{};
        data.dwFileAttributes = AttributesOf(entry.info);
        data.ftCreationTime = FileTimeOf(entry.info.st_ctim);
        data.ftLastAccessTime = FileTimeOf(entry.info.st_atim);
        data.ftLastWriteTime = FileTimeOf(entry.info.st_mtim);
        if (!S_ISDIR(entry.info.st_mode)) {
            SplitSize(static_cast<ULONGLONG>(entry.info.st_size), data.nFileSizeHigh, data.nFileSizeLow);
        }
        // The copy adds no terminator and checks no bound, so names must stay under MAX_PATH
        // characters; ListFolder skips longer ones.
        std::copy(entry.name.begin(), entry.name.end(), data.cFileName);
    }

    std::mutex lock_;
    std::vector<FoundEntry> entries_;
    size_t position_ = 0;
};

// stat follows a link and so describes its target. When both calls fail, errno is the one from
// lstat, which StartFind turns into the last error.
bool StatEntry(const std::string& path, struct stat& info)
{
    // A dangling link is listed as what it is rather than dropped.
    return ::stat(path.c_str(), &info) == 0 || ::lstat(path.c_str(), &info) == 0;
}

bool ListedBefore(const FoundEntry& a, const FoundEntry& b)
{
    // Without the ranks a name such as "!a" would sort ahead of ".", because '!' has the lower
    // character code.
    const auto rank = [](const std::u16string& name) { return name == u"." ? 0 : name == u".." ? 1 : 2; };
    if (rank(a.name) != rank(b.name)) return rank(a.name) < rank(b.name);
    const int order = WideCompareNoCase(a.name, b.name);
    // A Linux folder can hold both "README" and "Readme", which tie without regard to case. The
    // exact comparison breaks the tie, "README" first, so the order is the same each time.
    return order != 0 ? order < 0 : a.name < b.name;
}

// Lists the folder `folder` for `pattern`; sets the last error and returns
// false when the folder cannot be read.
bool ListFolder(const std::string& folder, const WildcardPattern& pattern, std::vector<FoundEntry>& found)
{
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : Win32FromErrno(errno));
        return false;
    }
    while (const dirent* entry = ::readdir(dir)) {
        std::u16string name = Widen(entry->d_name);
        if (name.size() >= MAX_PATH || !pattern.matches(name)) continue;
        FoundEntry item{std::move(name), {}};
        // An entry deleted since readdir returned it is left out instead of failing the search.
        // The path uses the raw d_name, so widening the name cannot change which file is examined.
        if (!StatEntry(folder + "/" + entry->d_name, item.info)) continue;
        found.push_back(std::move(item));
    }
    ::closedir(dir);
    std::sort(found.begin(), found.end(), ListedBefore);
    return true;
}

HANDLE StartFind(LPCWSTR fileName, LPWIN32_FIND_DATAW findData)
{
    if (fileName == nullptr || findData == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::string path = LinuxPathOf(fileName);
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::u16string last = Widen(slash == std::string::npos ? path : path.substr(slash + 1));
    std::vector<FoundEntry> found;
    if (last.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (WildcardPattern::HasWildcards(last)) {
        if (!ListFolder(folder, WildcardPattern(last), found)) return INVALID_HANDLE_VALUE;
    } else {
        // Without wildcards one stat answers the search, so the folder need not be readable.
        FoundEntry item{last, {}};
        if (!StatEntry(path, item.info)) {
            SetLastError(PathError(errno, path));
            return INVALID_HANDLE_VALUE;
        }
        found.push_back(std::move(item));
    }
    // Only a wildcard search can arrive here with nothing: the folder was read but no name
    // matched.
    if (found.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    auto object = std::make_shared<FindObject>(std::move(found));
    // The list is not empty here, so this call succeeds; it uses up the first entry, and
    // FindNextFileW continues with the second.
    object->next(*findData);
    SetLastError(ERROR_SUCCESS);
    return InsertHandle(std::move(object));
}

}  // namespace
}  // namespace platform

HANDLE FindFirstFileW(LPCWSTR fileName, LPWIN32_FIND_DATAW findData) { return platform::StartFind(fileName, findData); }

BOOL FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW findData)
{
    const auto object = platform::LookupHandleAs<platform::FindObject>(find);
    if (!object) return platform::Fail(ERROR_INVALID_HANDLE);
    if (findData == nullptr) return platform::Fail(ERROR_INVALID_PARAMETER);
    if (!object->next(*findData)) return platform::Fail(ERROR_NO_MORE_FILES);
    return TRUE;
}

BOOL FindClose(HANDLE find)
{
    // CloseHandle also closes other kinds of handle, such as files, so the type is checked first.
    if (!platform::LookupHandleAs<platform::FindObject>(find)) return platform::Fail(ERROR_INVALID_HANDLE);
    return CloseHandle(find);
}
