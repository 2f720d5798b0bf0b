#include "StoreFolderGuard.h"

#include <filesystem>
#include <system_error>

#include "Platform/Base/Machine.h"
#include "Platform/Base/Strings.h"

namespace scanner {

namespace fs = std::filesystem;

void CStoreFolderGuard::SetFolder(const std::u16string& folder)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (folder != folder_) canonical_.reset();
    folder_ = folder;
}

std::u16string CStoreFolderGuard::Folder() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return folder_;
}

const char16_t* CStoreFolderGuard::CanonicalFolder(std::shared_ptr<const fs::path>& base) const
{
    std::lock_guard<std::mutex> guard(lock_);
    if (folder_.empty()) return u"no object-store folder is configured";
    if (!canonical_) {
        // Kept once resolved: should a link on the way be moved later, files
        // of the new place are refused, never files of a place not configured.
        std::error_code error;
        fs::path resolved = fs::canonical(platform::NativePath(folder_), error);
        if (error) return u"the object-store folder cannot be resolved";
        canonical_ = std::make_shared<const fs::path>(std::move(resolved));
    }
    base = canonical_;
    return nullptr;
}

bool CStoreFolderGuard::Admits(const std::u16string& physicalName, std::u16string* reason) const
{
    const auto refuse = [reason](const char16_t* why) {
        if (reason) *reason = why;
        return false;
    };
    std::shared_ptr<const fs::path> base;
    if (const char16_t* why = CanonicalFolder(base)) return refuse(why);
    if (physicalName.empty()) return refuse(u"the object has no file name");
    std::error_code error;
    const fs::path file = fs::canonical(platform::NativePath(physicalName), error);
    if (error) return refuse(u"the object's file cannot be resolved");
    if (!fs::is_regular_file(file, error) || error) return refuse(u"the object's file is not a regular file");
    // Compare whole path components: /store2/x is not inside /store.
    auto b = base->begin();
    auto f = file.begin();
    for (; b != base->end(); ++b, ++f) {
        if (f == file.end() || *b != *f) return refuse(u"the object's file lies outside the object-store folder");
    }
    if (f == file.end()) return refuse(u"the object's file is the object-store folder itself");
    return true;
}

}  // namespace scanner
