// Which files the scanner lets the engine open: only regular files inside the
// object store's folder, judged on canonical paths, so that neither ".." nor a
// symbolic link leads a scan out of it.
#pragma once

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
    // True for a regular file named below the folder through plain folders,
    // as the stores name their objects, found with an lstat a component;
    // false leaves it to the canonical paths (links, "..", errors).
    static bool NamedBelowFolder(const std::string& folder, const std::string& file);
    static bool AdmitsCanonical(const std::string& folder, const std::string& file, std::u16string* reason);

    mutable std::mutex lock_;
    std::u16string folder_;
};

}  // namespace scanner
