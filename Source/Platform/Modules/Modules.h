// Modules and message texts: loading shared libraries and data files by the
// Win32 names (over dlopen and mmap), the process's live module list, and
// FormatMessageW with the layer's own system message table and message files.
//
// Library search for a bare name, and how Windows names become Linux names, are
// described in LibrarySearch.h and docs/platform.md.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Base/Errors.h"
#include "Platform/Base/Types.h"

// Win32 errors of this concern that the base table does not list.
#ifndef ERROR_DLL_INIT_FAILED
#define ERROR_DLL_INIT_FAILED 1114u
#endif
#ifndef ERROR_RESOURCE_LANG_NOT_FOUND
#define ERROR_RESOURCE_LANG_NOT_FOUND 1815u
#endif

// Callers always cast an export to its real type; void (*)() is the one
// function type that such casts leave without a -Wcast-function-type warning.
typedef void (*FARPROC)();

// LoadLibraryExW flags. A data-file load maps the file's bytes and runs none of
// its code; DONT_RESOLVE_DLL_REFERENCES alone is taken as a data-file load too,
// because dlopen cannot load code without running its constructors.
#define DONT_RESOLVE_DLL_REFERENCES 0x00000001u
#define LOAD_LIBRARY_AS_DATAFILE 0x00000002u
#define LOAD_WITH_ALTERED_SEARCH_PATH 0x00000008u
#define LOAD_LIBRARY_AS_IMAGE_RESOURCE 0x00000020u
#define LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE 0x00000040u

#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x00000001u
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002u
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004u

// DllMain reasons. A library that exports `extern "C" BOOL DllMain(HINSTANCE,
// DWORD, LPVOID)` gets DLL_PROCESS_ATTACH after its first LoadLibrary and
// DLL_PROCESS_DETACH before its last FreeLibrary; no thread notifications.
#define DLL_PROCESS_DETACH 0u
#define DLL_PROCESS_ATTACH 1u
#define DLL_THREAD_ATTACH 2u
#define DLL_THREAD_DETACH 3u

HMODULE LoadLibraryW(LPCWSTR fileName);
HMODULE LoadLibraryExW(LPCWSTR fileName, HANDLE file, DWORD flags);
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
BOOL FreeLibrary(HMODULE module);
HMODULE GetModuleHandleW(LPCWSTR moduleName);
BOOL GetModuleHandleExW(DWORD flags, LPCWSTR moduleName, HMODULE* module);
DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);
BOOL DisableThreadLibraryCalls(HMODULE module);

// Local memory, as FORMAT_MESSAGE_ALLOCATE_BUFFER hands it out.
#define LMEM_FIXED 0x0000u
#define LMEM_ZEROINIT 0x0040u
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
// Null on success, as on Windows.
HLOCAL LocalFree(HLOCAL memory);

// Language ids.
#ifndef MAKELANGID
#define MAKELANGID(primary, sub) ((WORD)((((WORD)(sub)) << 10) | (WORD)(primary)))
#define PRIMARYLANGID(lang) ((WORD)(lang) & 0x3ff)
#define SUBLANGID(lang) ((WORD)(lang) >> 10)
#endif
#ifndef LANG_NEUTRAL
#define LANG_NEUTRAL 0x00
#define LANG_ENGLISH 0x09
#define SUBLANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define SUBLANG_SYS_DEFAULT 0x02
#define SUBLANG_ENGLISH_US 0x01
#define LANG_USER_DEFAULT MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT)
#define LANG_SYSTEM_DEFAULT MAKELANGID(LANG_NEUTRAL, SUBLANG_SYS_DEFAULT)
#endif

#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FFu
#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100u
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200u
#define FORMAT_MESSAGE_FROM_STRING 0x00000400u
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000u
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000u

// `arguments` is a va_list* or, with FORMAT_MESSAGE_ARGUMENT_ARRAY, a
// DWORD_PTR array. With FORMAT_MESSAGE_ALLOCATE_BUFFER, `buffer` is really an
// LPWSTR* that receives a LocalAlloc block of at least `size` characters.
DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPWSTR buffer, DWORD size,
                     va_list* arguments);

namespace platform {

// The default language of this machine's texts (English, United States).
constexpr WORD kDefaultLanguage = 0x0409;

// A module loaded through LoadLibrary(Ex)W and not yet freed.
struct ModuleInfo {
    HMODULE handle;
    std::string path;
    DWORD references;
    bool dataFile;
};
std::vector<ModuleInfo> LiveModules();
size_t LiveModuleCount();

// The bytes of a module loaded as a data file; false for any other handle.
bool ModuleDataFileBytes(HMODULE module, const void** data, size_t* size);

// The file that LoadLibraryW would load for a name, or empty (the system's own
// cache of library folders is not consulted).
std::string FindLibraryFile(std::u16string_view name);

// The loader's reason for this thread's last failed load (dlerror), for logs.
std::string LastLoadFailure();

}  // namespace platform
