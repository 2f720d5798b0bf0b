// The process's module list: every library loaded through LoadLibrary(Ex)W,
// with its reference count, and the handles of libraries that the dynamic
// loader brought in by itself. One per process (it lives in libplatform.so).
// Internal to the platform.
//
// Handles: a code module's HMODULE is its dlopen handle; a data file's is the
// address of its mapping with the low bit set, so the two never meet. Each
// LoadLibrary of a code module takes one dlopen reference and each FreeLibrary
// gives one back, so the dynamic loader unloads the library exactly when its
// count here reaches zero. All of it runs under one re-entrant loader lock,
// held while DllMain runs, as on Windows.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Base/Types.h"
#include "Platform/Modules/DataFileMapping.h"
#include "Platform/Modules/Modules.h"

namespace platform {

class ModuleTable {
public:
    static ModuleTable& Instance();

    // `path` is a file that exists; a data-file load maps it, a code load
    // runs dlopen (and DllMain). Null with the Win32 error on failure.
    HMODULE Load(const std::string& path, bool dataFile, DWORD* error);
    // A code load by bare name through the dynamic loader's own search.
    HMODULE LoadFromSystem(const std::string& name, DWORD* error);
    bool Free(HMODULE module, DWORD* error);

    // GetModuleHandleW's lookup among the code modules of the process.
    HMODULE FindByName(std::u16string_view name);
    HMODULE FindByAddress(const void* address);
    // GetModuleHandleExW's reference: counted for modules of this table.
    void AddReference(HMODULE module, bool pin);

    HMODULE MainProgram();
    // The file of a code module; empty with ERROR_MOD_NOT_FOUND otherwise.
    std::string PathOf(HMODULE module, DWORD* error);
    void* Symbol(HMODULE module, const char* name, DWORD* error);
    // The mapping of a data-file module, null for any other handle.
    std::shared_ptr<DataFileMapping> DataFile(HMODULE module);
    bool IsCodeModule(HMODULE module);

    std::vector<ModuleInfo> Live();

private:
    struct Record {
        std::string path;
        DWORD references = 0;
        bool dataFile = false;
        bool pinned = false;
        std::shared_ptr<DataFileMapping> mapping;
    };
    ModuleTable() = default;
    HMODULE AdoptImage(void* handle, DWORD* error);
    bool StillLoaded(HMODULE module, const std::string& path);
    bool CallDllMain(HMODULE module, DWORD reason);
    HMODULE Remember(void* handle, const std::string& path);

    std::recursive_mutex lock_;
    std::map<HMODULE, Record> records_;
    // Code modules this table did not load but has handed out a handle to.
    std::map<HMODULE, std::string> known_;
};

}  // namespace platform
