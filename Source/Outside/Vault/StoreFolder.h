// The folder that holds the store's objects, one file per object named by its
// GUID ("{XXXXXXXX-...}", mode 0600).
#pragma once

#include <string>

#include "Platform/Base/Guid.h"
#include "Platform/Base/Types.h"

namespace vault {

class StoreFolder {
public:
    // Takes a native path (drive paths land under the machine root), makes it
    // absolute and creates the folders that are missing (mode 0700).
    HRESULT Open(std::u16string_view nativeFolder);
    bool IsOpen() const { return !path_.empty(); }

    std::string FileOf(const GUID& id) const { return path_ + "/" + platform::GuidToAnsi(id); }
    const std::string& Path() const { return path_; }

    // Removes every object file that no handle holds open; counts them.
    HRESULT Purge(ULONG* removed) const;

private:
    std::string path_;
};

// The store folder that configuration subset 103 names.
HRESULT ConfiguredStoreFolder(std::u16string& folder);

}  // namespace vault
