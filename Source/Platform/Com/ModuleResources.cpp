// The registrar resources of each loaded module, keyed by the module's link
// map (one per loaded shared object), and the module's own file path.
#include <dlfcn.h>
#include <link.h>

#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>

#include "Platform/Base/Strings.h"
#include "Platform/Com/Registrar.h"
#include "Platform/Internal/Unix.h"

namespace platform {

namespace {

// The outer key is the address of a link map, compared only by identity; the inner key is the
// resource id.
struct ResourceTable {
    std::mutex lock;
    std::map<const void*, std::map<UINT, std::u16string>> modules;
};

ResourceTable& Resources()
{
    // Created on first use and never deleted, so code that runs during static destruction can
    // still unregister its resources.
    static ResourceTable* table = new ResourceTable;
    return *table;
}

// Any address inside a loaded object leads to the same link map, so callers need not pass a
// particular symbol. Null when no loaded object holds the address.
const link_map* ModuleOf(const void* address)
{
    Dl_info info{};
    link_map* map = nullptr;
    if (!dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) || !map) return nullptr;
    return map;
}

// Falls back to the path as given when it cannot be resolved.
std::string RealPath(const char* path)
{
    char resolved[PATH_MAX];
    return realpath(path, resolved) ? std::string(resolved) : std::string(path);
}

}  // namespace

// Registering an id again replaces its text. A null text or an address outside every module is
// ignored without an error.
void RegisterModuleResource(const void* addressInModule, UINT id, const char* utf8Text)
{
    const link_map* module = ModuleOf(addressInModule);
    if (!module || !utf8Text) return;
    ResourceTable& table = Resources();
    std::lock_guard<std::mutex> guard(table.lock);
    table.modules[module][id] = Widen(utf8Text);
}

void UnregisterModuleResource(const void* addressInModule, UINT id)
{
    const link_map* module = ModuleOf(addressInModule);
    if (!module) return;
    ResourceTable& table = Resources();
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.modules.find(module);
    if (it == table.modules.end()) return;
    it->second.erase(id);
    // An emptied entry must go: after the module is unloaded, its link map address may be reused
    // for another module.
    if (it->second.empty()) table.modules.erase(it);
}

bool FindModuleResource(const void* addressInModule, UINT id, std::u16string& text)
{
    const link_map* module = ModuleOf(addressInModule);
    if (!module) return false;
    ResourceTable& table = Resources();
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.modules.find(module);
    if (it == table.modules.end()) return false;
    auto resource = it->second.find(id);
    if (resource == it->second.end()) return false;
    // Copied while the lock is held, so the caller's text outlives a later unregistration.
    text = resource->second;
    return true;
}

std::u16string ModulePathOf(const void* addressInModule)
{
    const link_map* module = ModuleOf(addressInModule);
    if (!module) return {};
    // The main program's link map has no name.
    if (!module->l_name || !*module->l_name) return Widen(RealPath("/proc/self/exe"));
    return Widen(RealPath(module->l_name));
}

}  // namespace platform
