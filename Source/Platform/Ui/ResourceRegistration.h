// How a module's compiled resources reach the platform: the source that the
// resource compiler writes registers the module's blob when the module loads
// and takes it back when it unloads.
#pragma once

#include <cstddef>

namespace platform::ui {

// `anchor` is an address inside the module; the blob stays in the module.
void RegisterModuleResources(const void* anchor, const unsigned char* blob, size_t size);
void UnregisterModuleResources(const void* anchor);

}  // namespace platform::ui
