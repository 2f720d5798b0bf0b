#include "StoreFolderGuard.h"

#include <sys/stat.h>

#include <filesystem>
#include <string_view>
#include <system_error>

#include "Platform/Base/Machine.h"
#include "Platform/Base/Strings.h"

namespace scanner {

namespace fs = std::filesystem;

namespace {

bool Refuse(std::u16string* reason, const char16_t* why)
{
    if (reason) *reason = why;
    return false;
}

}  // namespace

void CStoreFolderGuard::SetFolder(const std::u16string& folder)
{
    std::lock_guard<std::mutex> guard(lock_);
    folder_ = folder;
}

std::u16string CStoreFolderGuard::Folder() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return folder_;
}

bool CStoreFolderGuard::Admits(const std::u16string& physicalName, std::u16string* reason) const
{
    const std::u16string folder = Folder();
    if (folder.empty()) return Refuse(reason, u"no object-store folder is configured");
    if (physicalName.empty()) return Refuse(reason, u"the object has no file name");
    const std::string base = platform::NativePath(folder);
    const std::string file = platform::NativePath(physicalName);
    if (NamedBelowFolder(base, file)) return true;
    return AdmitsCanonical(base, file, reason);
}

bool CStoreFolderGuard::NamedBelowFolder(const std::string& folder, const std::string& file)
{
    // "<folder>/<a>/.../<name>", no component empty, "." or "..": when each
    // folder on the way below the store folder is a folder (not a link) and
    // the name a regular file, the file lies inside the store folder,
    // wherever that resolves to. The canonical paths answer the same, with a
    // readlink for every component of the whole path; this takes an lstat
    // for each component below the folder (one or two, as the stores name
    // their objects).
    std::string_view prefix = folder;
    while (prefix.size() > 1 && prefix.back() == '/') prefix.remove_suffix(1);
    if (prefix.empty() || prefix == "/") return false;
    const std::string_view path = file;
    if (path.size() <= prefix.size() + 1 || path.compare(0, prefix.size(), prefix) != 0 || path[prefix.size()] != '/')
        return false;
    for (size_t start = prefix.size() + 1;;) {
        const size_t end = path.find('/', start);
        const std::string_view part = path.substr(start, end == std::string_view::npos ? end : end - start);
        if (part.empty() || part == "." || part == "..") return false;
        struct stat info {};
        if (::lstat(std::string(path.substr(0, end)).c_str(), &info) != 0) return false;
        if (end == std::string_view::npos) return S_ISREG(info.st_mode);
        if (!S_ISDIR(info.st_mode)) return false;
        start = end + 1;
    }
}

bool CStoreFolderGuard::AdmitsCanonical(const std::string& folder, const std::string& physical,
                                        std::u16string* reason)
{
    std::error_code error;
    const fs::path base = fs::canonical(folder, error);
    if (error) return Refuse(reason, u"the object-store folder cannot be resolved");
    const fs::path file = fs::canonical(physical, error);
    if (error) return Refuse(reason, u"the object's file cannot be resolved");
    if (!fs::is_regular_file(file, error) || error) return Refuse(reason, u"the object's file is not a regular file");
    // Compare whole path components: /store2/x is not inside /store.
    auto b = base.begin();
    auto f = file.begin();
    for (; b != base.end(); ++b, ++f) {
        if (f == file.end() || *b != *f) return Refuse(reason, u"the object's file lies outside the object-store folder");
    }
    if (f == file.end()) return Refuse(reason, u"the object's file is the object-store folder itself");
    return true;
}

}  // namespace scanner
