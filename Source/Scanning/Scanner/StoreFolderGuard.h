// Which files the scanner lets the engine open: only regular files inside the
// object store's folder, judged on canonical paths, so that neither ".." nor a
// symbolic link leads a scan out of it.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "Platform/Base/Types.h"

namespace scanner {

class CStoreFolderGuard {
public:
    // The store folder as the configuration names it (a native path).
    void SetFolder(const std::u16string& folder);
    std::u16string Folder() const;
    // True when `physicalName` (a native path) names a regular file inside the
    // folder; `reason` says why not.
    bool Admits(const std::u16string& physicalName, std::u16string* reason = nullptr) const;

private:
    // The folder's canonical path, resolved on its first use and kept while
    // the setting names the same folder (every scan asks, so it is shared
    // rather than copied); else why not.
    const char16_t* CanonicalFolder(std::shared_ptr<const std::filesystem::path>& base) const;

    mutable std::mutex lock_;
    std::u16string folder_;
    mutable std::shared_ptr<const std::filesystem::path> canonical_;
};

}  // namespace scanner
