// The folder that stands for the machine, and the mapping of the Parts' native
// paths onto Linux paths.
#pragma once

#include <string>
#include <string_view>

#include "Platform/Base/Types.h"

#define MAX_COMPUTERNAME_LENGTH 15

namespace platform {

// PLATFORM_ROOT, or /var/lib/platform for root, or $XDG_STATE_HOME/platform
// (~/.local/state/platform) otherwise. Read on every call, so that a test can
// switch roots. The folder is created when missing.
std::string MachineRoot();
// A path under the machine root (created as a folder when `createFolder`).
std::string MachinePath(std::string_view relative, bool createFolder = false);

// Native path to Linux path: '\' and '/' both separate; "c:\x" and "c:/x" map to
// $PLATFORM_ROOT/drive_c/x (drive letter in lower case); other paths are kept.
std::string NativePath(std::string_view path);
std::string NativePath(std::u16string_view path);

// Creates a folder and its parents; true when it exists afterwards.
bool MakeFolders(const std::string& path);

// This computer's name as Windows programs see it: the host name's first
// label, in upper case, at most 15 characters (the NetBIOS form).
std::u16string ComputerName();
// Whether a server name given to activation names this computer: empty,
// ".", "localhost", 127.0.0.1, the host name, its first label, or the
// computer name above, compared without regard to case.
bool IsThisComputer(std::u16string_view name);

}  // namespace platform

// The computer name (ComputerName): the length without the terminator, or
// ERROR_BUFFER_OVERFLOW with the size needed (terminator included).
BOOL GetComputerNameW(LPWSTR buffer, LPDWORD size);
