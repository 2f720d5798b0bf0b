/*
 * Gives Windows-style module handles over the dynamic loader and over mapped data files. Load and
 * LoadFromSystem put a module into `records_` with a count and Free takes it out; each count of a
 * code module stands for one dlopen reference. Libraries found by name or address without a record
 * go into `known_`, uncounted. One recursive lock guards both maps and stays held while a
 * library's DllMain runs, so DllMain can call back in on the same thread.
 */
#include "Platform/Modules/ModuleTable.h"

#include <dlfcn.h>
#include <link.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "Platform/Base/Machine.h"
#include "Platform/Base/Strings.h"
#include "Platform/Internal/Unix.h"
#include "Platform/Modules/LibrarySearch.h"

namespace platform {
namespace {

// Kept per thread, so one thread's failure text is not replaced by another's. A later success does
// not clear it.
thread_local std::string lastLoadFailure;

using DllMainProc = BOOL (*)(HINSTANCE, DWORD, LPVOID);

// RTLD_NOW makes an unresolved function fail the load itself, not a later call; RTLD_LOCAL keeps a
// library's symbols from serving libraries loaded after it.
constexpr int kOpenFlags = RTLD_NOW | RTLD_LOCAL;

// Load sets the low bit on data-file handles, which tells them from dlopen's aligned pointers
// without a lookup.
bool IsDataFileHandle(HMODULE module) { return (reinterpret_cast<uintptr_t>(module) & 1) != 0; }

std::string Canonical(const std::string& path)
{
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) ? std::string(buffer) : path;
}

std::string BaseName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The dynamic loader says why a load failed only in words.
DWORD Win32FromLoadFailure(const char* reason)
{
    const std::string text = reason ? reason : "";
    lastLoadFailure = text;
    if (text.find("undefined symbol") != std::string::npos) return ERROR_PROC_NOT_FOUND;
    if (text.find("invalid ELF header") != std::string::npos || text.find("wrong ELF class") != std::string::npos ||
        text.find("file too short") != std::string::npos || text.find("ELF file") != std::string::npos)
        return ERROR_BAD_EXE_FORMAT;
    // What matches nothing above, such as a missing file, ends here; LoadFromSystem tries its next
    // name only for this code.
    return ERROR_MOD_NOT_FOUND;
}

struct LoadedObject {
    std::string path;
};

int CollectObject(struct dl_phdr_info* info, size_t, void* data)
{
    auto* objects = static_cast<std::vector<LoadedObject>*>(data);
    if (info->dlpi_name && info->dlpi_name[0] != '\0') objects->push_back({info->dlpi_name});
    return 0;
}

// Code objects of the process other than the main program.
std::vector<LoadedObject> LoadedObjects()
{
    std::vector<LoadedObject> objects;
    ::dl_iterate_phdr(CollectObject, &objects);
    return objects;
}

// The loader keeps one link_map for each loaded object, so comparing these pointers tells whether
// a symbol belongs to a given module. Null when the handle cannot be queried.
struct link_map* LinkMapOf(void* handle)
{
    struct link_map* map = nullptr;
    return ::dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 ? map : nullptr;
}

}  // namespace

ModuleTable& ModuleTable::Instance()
{
    // Never destroyed: libraries still loaded at exit may free themselves from
    // their own destructors after this library's statics are gone.
    static ModuleTable* table = new ModuleTable;
    return *table;
}

HMODULE ModuleTable::MainProgram()
{
    // Opened once and never closed, so the program's handle is one fixed value that the other
    // methods can compare with.
    static void* const main = ::dlopen(nullptr, RTLD_LAZY);
    return main;
}

// True also when the module has no DllMain of its own, so only an entry point that returns FALSE
// counts as a failure.
bool ModuleTable::CallDllMain(HMODULE module, DWORD reason)
{
    void* entry = ::dlsym(module, "DllMain");
    if (!entry) return true;
    // dlsym also searches the library's dependencies: only its own entry counts.
    Dl_info info;
    struct link_map* owner = nullptr;
    if (!::dladdr1(entry, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) || owner != LinkMapOf(module))
        return true;
    return reinterpret_cast<DllMainProc>(entry)(module, reason, nullptr) != FALSE;
}

// Takes over the caller's dlopen reference. dlopen gives the same handle for a library that is
// already loaded, so a repeated load just adds to the count and keeps that reference for a later
// Free; DllMain runs only when the record is new.
HMODULE ModuleTable::AdoptImage(void* handle, DWORD* error)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const auto found = records_.find(handle);
    if (found != records_.end()) {
        ++found->second.references;
        return handle;
    }
    struct link_map* map = LinkMapOf(handle);
    Record record;
    record.path = Canonical(map && map->l_name ? map->l_name : "");
    record.references = 1;
    // Recorded before DllMain runs, so that calls it makes about its own module find the record; a
    // failed attach takes it out again.
    records_.emplace(handle, record);
    known_.erase(handle);
    if (!CallDllMain(handle, DLL_PROCESS_ATTACH)) {
        records_.erase(handle);
        ::dlclose(handle);
        lastLoadFailure = "DllMain failed its process attach";
        *error = ERROR_DLL_INIT_FAILED;
        return nullptr;
    }
    return handle;
}

HMODULE ModuleTable::Load(const std::string& path, bool dataFile, DWORD* error)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!dataFile) {
        void* handle = ::dlopen(path.c_str(), kOpenFlags);
        if (!handle) {
            *error = Win32FromLoadFailure(::dlerror());
            return nullptr;
        }
        return AdoptImage(handle, error);
    }
    // One mapping per file and process, counted like a code module.
    const std::string canonical = Canonical(path);
    // Canonical paths are compared, so two names or links for one file share a mapping and a
    // handle.
    for (auto& [handle, record] : records_) {
        if (record.dataFile && record.path == canonical) {
            ++record.references;
            return handle;
        }
    }
    auto mapping = DataFileMapping::Open(canonical, error);
    if (!mapping) return nullptr;
    // Must be taken before `mapping` is moved into the record below, after which it is null.
    const HMODULE handle = reinterpret_cast<HMODULE>(reinterpret_cast<uintptr_t>(mapping->data()) | 1);
    Record record;
    record.path = canonical;
    record.references = 1;
    record.dataFile = true;
    record.mapping = std::move(mapping);
    records_.emplace(handle, std::move(record));
    return handle;
}

HMODULE ModuleTable::LoadFromSystem(const std::string& name, DWORD* error)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    *error = ERROR_MOD_NOT_FOUND;
    for (const std::string& candidate : LibrarySearch::CandidateNames(name)) {
        void* handle = ::dlopen(candidate.c_str(), kOpenFlags);
        if (handle) return AdoptImage(handle, error);
        const DWORD failure = Win32FromLoadFailure(::dlerror());
        // A library that exists but cannot be loaded is the answer; a missing
        // one lets the next name be tried.
        if (failure != ERROR_MOD_NOT_FOUND) {
            *error = failure;
            return nullptr;
        }
    }
    return nullptr;
}

bool ModuleTable::Free(HMODULE module, DWORD* error)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const auto found = records_.find(module);
    if (found == records_.end()) {
        // A library the dynamic loader brought in, or the program: not counted.
        if (module && (module == MainProgram() || known_.count(module))) return true;
        *error = ERROR_MOD_NOT_FOUND;
        return false;
    }
    Record& record = found->second;
    if (record.pinned) return true;
    if (record.dataFile) {
        if (--record.references == 0) records_.erase(found);
        return true;
    }
    // Two loads give a count of 2: the first Free drops it to 1 and closes one dlopen reference,
    // the second reaches 0, runs the detach and closes the last. The detach has to precede the
    // dlclose, which may unmap the code it runs.
    if (--record.references == 0) {
        CallDllMain(module, DLL_PROCESS_DETACH);
        records_.erase(found);
    }
    ::dlclose(module);
    return true;
}

HMODULE ModuleTable::Remember(void* handle, const std::string& path)
{
    // A counted module already has its path in its record; others are noted here so that PathOf
    // and Free recognise the handle.
    if (!records_.count(handle)) known_[handle] = Canonical(path);
    return handle;
}

HMODULE ModuleTable::FindByName(std::u16string_view name)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const std::string program = LibrarySearch::MainProgramPath();
    std::vector<std::string> wanted;
    // A name with a folder is matched by canonical path, a bare name by the file name alone,
    // ignoring case.
    const bool byPath = LibrarySearch::HasFolder(name);
    for (const std::string& candidate : LibrarySearch::CandidateNames(byPath ? NativePath(name) : Narrow(name)))
        wanted.push_back(byPath ? Canonical(candidate) : candidate);
    auto matches = [&](const std::string& path) {
        for (const std::string& candidate : wanted) {
            if (byPath ? Canonical(path) == candidate
                       : WideCompareNoCase(Widen(BaseName(path)), Widen(candidate)) == 0)
                return true;
        }
        return false;
    };
    // Tested on its own because the object list leaves the program out.
    if (matches(program)) return MainProgram();
    for (const LoadedObject& object : LoadedObjects()) {
        if (!matches(object.path)) continue;
        // RTLD_NOLOAD gives a handle only if the library is already loaded, but it adds a
        // reference, which is closed at once so that the lookup changes no count.
        void* handle = ::dlopen(object.path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
        if (!handle) continue;
        ::dlclose(handle);  // still loaded: the object list just named it
        return Remember(handle, object.path);
    }
    return nullptr;
}

HMODULE ModuleTable::FindByAddress(const void* address)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    Dl_info info;
    struct link_map* owner = nullptr;
    if (!::dladdr1(address, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) || !owner) return nullptr;
    // Compared before the name check, since the program's link_map has an empty name.
    if (owner == LinkMapOf(MainProgram())) return MainProgram();
    if (!owner->l_name || owner->l_name[0] == '\0') return nullptr;
    void* handle = ::dlopen(owner->l_name, RTLD_LAZY | RTLD_NOLOAD);
    if (!handle) return nullptr;
    ::dlclose(handle);
    return Remember(handle, owner->l_name);
}

void ModuleTable::AddReference(HMODULE module, bool pin)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const auto found = records_.find(module);
    if (found == records_.end() || found->second.dataFile || found->second.pinned) return;
    // Each counted reference owns one dlopen reference; a pinned module keeps
    // one that is never given back.
    if (!::dlopen(found->second.path.c_str(), RTLD_LAZY | RTLD_NOLOAD)) return;
    if (pin) {
        found->second.pinned = true;
    } else {
        ++found->second.references;
    }
}

// Entries in `known_` are not removed when the loader drops a library, and the handle value may
// come back for another one; so opening the path again must give this very handle.
bool ModuleTable::StillLoaded(HMODULE module, const std::string& path)
{
    void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (!handle) return false;
    ::dlclose(handle);
    return handle == module;
}

std::string ModuleTable::PathOf(HMODULE module, DWORD* error)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!module || module == MainProgram()) return LibrarySearch::MainProgramPath();
    const auto record = records_.find(module);
    if (record != records_.end() && !record->second.dataFile) return record->second.path;
    const auto known = known_.find(module);
    if (known != known_.end() && StillLoaded(module, known->second)) return known->second;
    *error = ERROR_MOD_NOT_FOUND;
    return {};
}

bool ModuleTable::IsCodeModule(HMODULE module)
{
    DWORD ignored = 0;
    // Null is refused first, since PathOf would take it for the program.
    return module && !IsDataFileHandle(module) && !PathOf(module, &ignored).empty();
}

void* ModuleTable::Symbol(HMODULE module, const char* name, DWORD* error)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!IsCodeModule(module)) {
        *error = ERROR_MOD_NOT_FOUND;
        return nullptr;
    }
    void* symbol = ::dlsym(module, name);
    Dl_info info;
    struct link_map* owner = nullptr;
    // Windows finds only a module's own exports; dlsym also searches the
    // libraries it depends on.
    if (!symbol || !::dladdr1(symbol, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) ||
        owner != LinkMapOf(module)) {
        *error = ERROR_PROC_NOT_FOUND;
        return nullptr;
    }
    return symbol;
}

// The shared pointer keeps the mapping alive for its holder even if another thread frees the
// module meanwhile.
std::shared_ptr<DataFileMapping> ModuleTable::DataFile(HMODULE module)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const auto found = records_.find(module);
    return found != records_.end() && found->second.dataFile ? found->second.mapping : nullptr;
}

std::vector<ModuleInfo> ModuleTable::Live()
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    std::vector<ModuleInfo> modules;
    for (const auto& [handle, record] : records_)
        modules.push_back({handle, record.path, record.references, record.dataFile});
    return modules;
}

std::string LastLoadFailure() { return lastLoadFailure; }

}  // namespace platform
