// The registry: one persistent key tree per machine root, shared by every
// process. Readers see the last committed change of any process; changes are
// serialised across processes and each one reaches the disk whole or not at
// all (see docs/platform.md, "Registry"). Names are compared without regard to
// case and keep the case they were written in.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "Platform/Base/AccessRights.h"
#include "Platform/Base/Errors.h"
#include "Platform/Base/ScopedHandle.h"
#include "Platform/Base/Types.h"

typedef DWORD ACCESS_MASK;
typedef ACCESS_MASK REGSAM;

// The predefined keys, with their Windows values (sign-extended, as on 64-bit
// Windows).
#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)((LONG)0x80000000))
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)((LONG)0x80000001))
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)((LONG)0x80000002))
#define HKEY_USERS ((HKEY)(ULONG_PTR)((LONG)0x80000003))

// Key rights.
#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_NOTIFY 0x0010u
#define KEY_CREATE_LINK 0x0020u
#define KEY_WOW64_64KEY 0x0100u
#define KEY_WOW64_32KEY 0x0200u
#define KEY_READ ((STANDARD_RIGHTS_READ | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY) & ~SYNCHRONIZE)
#define KEY_WRITE ((STANDARD_RIGHTS_WRITE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY) & ~SYNCHRONIZE)
#define KEY_EXECUTE (KEY_READ & ~SYNCHRONIZE)
#define KEY_ALL_ACCESS                                                                                  \
    ((STANDARD_RIGHTS_ALL | KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_ENUMERATE_SUB_KEYS | \
      KEY_NOTIFY | KEY_CREATE_LINK) &                                                                   \
     ~SYNCHRONIZE)

// Value types.
#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_DWORD_LITTLE_ENDIAN 4u
#define REG_DWORD_BIG_ENDIAN 5u
#define REG_LINK 6u
#define REG_MULTI_SZ 7u
#define REG_RESOURCE_LIST 8u
#define REG_FULL_RESOURCE_DESCRIPTOR 9u
#define REG_RESOURCE_REQUIREMENTS_LIST 10u
#define REG_QWORD 11u
#define REG_QWORD_LITTLE_ENDIAN 11u

// Options and dispositions of RegCreateKeyExW. Every key persists: a volatile
// key is kept like any other.
#define REG_OPTION_NON_VOLATILE 0x00000000u
#define REG_OPTION_VOLATILE 0x00000001u
#define REG_CREATED_NEW_KEY 0x00000001u
#define REG_OPENED_EXISTING_KEY 0x00000002u

// The Win32 functions, with the Win32 results (ERROR_FILE_NOT_FOUND for a
// missing key or value, ERROR_MORE_DATA for a short buffer, ERROR_NO_MORE_ITEMS
// at the end of an enumeration, ERROR_KEY_DELETED for a key deleted while open,
// ERROR_ACCESS_DENIED for a right the handle lacks).
LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM desired, PHKEY result);
LONG RegOpenKeyW(HKEY key, LPCWSTR subKey, PHKEY result);
LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options, REGSAM desired,
                     const SECURITY_ATTRIBUTES* security, PHKEY result, LPDWORD disposition);
LONG RegCreateKeyW(HKEY key, LPCWSTR subKey, PHKEY result);
LONG RegCloseKey(HKEY key);
LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataBytes);
LONG RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD dataBytes);
LONG RegSetKeyValueW(HKEY key, LPCWSTR subKey, LPCWSTR valueName, DWORD type, LPCVOID data, DWORD dataBytes);
LONG RegDeleteValueW(HKEY key, LPCWSTR valueName);
LONG RegDeleteKeyW(HKEY key, LPCWSTR subKey);
LONG RegDeleteTreeW(HKEY key, LPCWSTR subKey);
LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameChars, LPDWORD reserved, LPWSTR keyClass,
                   LPDWORD classChars, FILETIME* lastWriteTime);
LONG RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, LPDWORD valueNameChars, LPDWORD reserved, LPDWORD type,
                   LPBYTE data, LPDWORD dataBytes);
LONG RegQueryInfoKeyW(HKEY key, LPWSTR keyClass, LPDWORD classChars, LPDWORD reserved, LPDWORD subKeys,
                      LPDWORD maxSubKeyChars, LPDWORD maxClassChars, LPDWORD values, LPDWORD maxValueNameChars,
                      LPDWORD maxValueBytes, LPDWORD securityDescriptorBytes, FILETIME* lastWriteTime);
// Every change is on the disk when its call returns: this only checks the key.
LONG RegFlushKey(HKEY key);

namespace platform {

// An open key owned alone, closed with RegCloseKey (closing a predefined key
// does nothing, so holding one is harmless).
using RegistryKeyTraits = NullIsInvalidTraits<HKEY, RegCloseKey>;
using ScopedKey = ScopedHandle<RegistryKeyTraits>;

// "HKLM\Software\X", "HKEY_LOCAL_MACHINE\Software\X" (HKLM, HKCU, HKCR, HKU
// and their long names, in any case) into the predefined key and the rest
// ("Software\X", without leading or trailing '\'). False for another root.
bool SplitRegistryPath(std::u16string_view path, HKEY& root, std::u16string& subKey);
// The long name of a predefined key ("HKEY_LOCAL_MACHINE"); empty for others.
std::u16string RegistryRootName(HKEY root);

// Runs `body` as one change of the registry of the current machine root: other
// processes and threads wait until it ends, and see all of its changes or none.
// Its changes are committed when it answers ERROR_SUCCESS and dropped otherwise
// (keys it created are then deleted for the handles that name them). Answers the
// body's result, or the commit's failure.
LONG RunRegistryTransaction(const std::function<LONG()>& body);

// A key and everything below it as the text of a .reg file ("Windows Registry
// Editor Version 5.00"), lines ended by CR LF, each key's path headed by the
// long name of `root`.
LONG ExportRegistryText(HKEY root, std::u16string_view subKey, std::u16string& text);

// The file that holds the registry of the current machine root, and what is
// wrong with it when a person damaged it (empty when it reads well).
std::string RegistryFilePath();
std::string RegistryProblem();

}  // namespace platform
