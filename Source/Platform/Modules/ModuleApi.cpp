// The Win32 module functions over the module table and the library search.
#include "Platform/Base/LastError.h"
#include "Platform/Base/Strings.h"
#include "Platform/Modules/LibrarySearch.h"
#include "Platform/Modules/ModuleTable.h"
#include "Platform/Modules/Modules.h"

namespace {

using platform::LibrarySearch;
using platform::ModuleTable;

// Any one of these flags makes the load a data file: its bytes are mapped and no code in it runs.
constexpr DWORD kDataFileFlags = DONT_RESOLVE_DLL_REFERENCES | LOAD_LIBRARY_AS_DATAFILE |
                                 LOAD_LIBRARY_AS_IMAGE_RESOURCE | LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE;

HMODULE Fail(DWORD error)
{
    SetLastError(error);
    return nullptr;
}

}  // namespace

HMODULE LoadLibraryW(LPCWSTR fileName) { return LoadLibraryExW(fileName, nullptr, 0); }

HMODULE LoadLibraryExW(LPCWSTR fileName, HANDLE file, DWORD flags)
{
    if (!fileName || file) return Fail(ERROR_INVALID_PARAMETER);
    const std::u16string_view name(fileName);
    if (name.empty()) return Fail(ERROR_INVALID_PARAMETER);
    const bool dataFile = (flags & kDataFileFlags) != 0;
    // Code loads leave the system's folders to the dynamic loader, which
    // also knows its cache of library folders.
    const std::string path = LibrarySearch::Find(name, dataFile);
    // This value stands when neither branch below runs: for a data file that was not found, or a
    // missing name with a folder in it. Only the bare name of a code library is handed on to the
    // dynamic loader's own search.
    DWORD error = ERROR_MOD_NOT_FOUND;
    HMODULE module = nullptr;
    if (!path.empty()) {
        module = ModuleTable::Instance().Load(path, dataFile, &error);
    } else if (!dataFile && !LibrarySearch::HasFolder(name)) {
        module = ModuleTable::Instance().LoadFromSystem(platform::Narrow(name), &error);
    }
    return module ? module : Fail(error);
}

// By Win32 convention a name value below 0x10000 is an ordinal, not a pointer, and must not be
// read as a string.
FARPROC GetProcAddress(HMODULE module, LPCSTR procName)
{
    // Exports by ordinal do not exist here.
    if (reinterpret_cast<uintptr_t>(procName) < 0x10000) return reinterpret_cast<FARPROC>(Fail(ERROR_PROC_NOT_FOUND));
    DWORD error = ERROR_SUCCESS;
    void* symbol = ModuleTable::Instance().Symbol(module, procName, &error);
    if (!symbol) SetLastError(error);
    return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE module)
{
    DWORD error = ERROR_SUCCESS;
    if (ModuleTable::Instance().Free(module, &error)) return TRUE;
    SetLastError(error);
    return FALSE;
}

// Adds no reference, so the handle is good only while something else keeps the module loaded. A
// null name means the program itself.
HMODULE GetModuleHandleW(LPCWSTR moduleName)
{
    if (!moduleName) return ModuleTable::Instance().MainProgram();
    HMODULE module = ModuleTable::Instance().FindByName(moduleName);
    return module ? module : Fail(ERROR_MOD_NOT_FOUND);
}

// Finds the module by name, by address or as the program, then adds a reference unless told not
// to. A module outside the table's records gets no count, and FreeLibrary accepts such a handle
// without one.
BOOL GetModuleHandleExW(DWORD flags, LPCWSTR moduleName, HMODULE* module)
{
    if (!module) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *module = nullptr;
    const DWORD known = GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT |
                        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS;
    // Pinning keeps a reference for good, so it contradicts leaving the count unchanged; unknown
    // bits are refused as well.
    if ((flags & ~known) || ((flags & GET_MODULE_HANDLE_EX_FLAG_PIN) &&
                             (flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    HMODULE found;
    if (flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) {
        // With this flag `moduleName` is an address inside the module, not a string.
        found = ModuleTable::Instance().FindByAddress(moduleName);
    } else {
        found = moduleName ? ModuleTable::Instance().FindByName(moduleName) : ModuleTable::Instance().MainProgram();
    }
    if (!found) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    if (!(flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT))
        ModuleTable::Instance().AddReference(found, (flags & GET_MODULE_HANDLE_EX_FLAG_PIN) != 0);
    *module = found;
    return TRUE;
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size)
{
    DWORD error = ERROR_SUCCESS;
    const std::string path = ModuleTable::Instance().PathOf(module, &error);
    if (path.empty()) {
        SetLastError(error == ERROR_SUCCESS ? ERROR_MOD_NOT_FOUND : error);
        return 0;
    }
    // Must come before the copying below, where `size - 1` would wrap for a size of 0.
    if (!fileName || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    const std::u16string wide = platform::Widen(path);
    // The terminator needs a unit of its own. A path of 7 units fits a size of 8 and returns 7;
    // with a size of 7 it is cut to 6 units plus terminator and 7 comes back, so a result equal to
    // `size` marks a cut path.
    if (wide.size() < size) {
        wide.copy(fileName, wide.size());
        fileName[wide.size()] = 0;
        return static_cast<DWORD>(wide.size());
    }
    // Too small: as much as fits with a terminator, the buffer's size back.
    wide.copy(fileName, size - 1);
    fileName[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
}

BOOL DisableThreadLibraryCalls(HMODULE module)
{
    // No thread notifications are ever sent.
    if (!ModuleTable::Instance().IsCodeModule(module)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

namespace platform {

std::vector<ModuleInfo> LiveModules() { return ModuleTable::Instance().Live(); }

// Counts the code modules and data files in the table's records; the program and libraries that
// the dynamic loader brought in are not among them.
size_t LiveModuleCount() { return ModuleTable::Instance().Live().size(); }

// Returns false and leaves both outputs untouched when the module is not a data file.
bool ModuleDataFileBytes(HMODULE module, const void** data, size_t* size)
{
    const auto mapping = ModuleTable::Instance().DataFile(module);
    if (!mapping) return false;
    // The bytes stay mapped until the module's last FreeLibrary.
    *data = mapping->data();
    *size = mapping->size();
    return true;
}

std::string FindLibraryFile(std::u16string_view name) { return LibrarySearch::Find(name); }

}  // namespace platform
