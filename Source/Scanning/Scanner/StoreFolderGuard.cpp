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
    if (NamedInFolder(base, file)) return true;
    return AdmitsCanonical(base, file, reason);
}

bool CStoreFolderGuard::NamedInFolder(const std::string& folder, const std::string& file)
{
    // "<folder>/<name>", the name one component other than "." and "..": the
    // file's own folder is the store folder, wherever that resolves to, so a
    // regular file there (not a link) lies inside it. The canonical paths
    // answer the same, with a readlink for every component.
    std::string_view prefix = folder;
    while (prefix.size() > 1 && prefix.back() == '/') prefix.remove_suffix(1);
    if (prefix.empty() || prefix == "/") return false;
    const std::string_view path = file;
    if (path.size() <= prefix.size() + 1 || path.compare(0, prefix.size(), prefix) != 0 || path[prefix.size()] != '/')
        return false;
    const std::string_view name = path.substr(prefix.size() + 1);
    if (name.find('/') != std::string_view::npos || name == "." || name == "..") return false;
    struct stat info {};
    return ::lstat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode);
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
