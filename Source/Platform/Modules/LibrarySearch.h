// Where LoadLibraryW finds a library, and how a Windows library name becomes
// a Linux file name. Internal to the platform.
//
// A name with a folder ('/' or '\') is taken as it stands (a drive path maps
// under the machine root). A bare name is looked for in these folders, in
// order: the main program's folder; the lib folder beside it (../lib from the
// program, where the build and the installation keep libraries); each folder
// of PLATFORM_LIBRARY_PATH, then of LD_LIBRARY_PATH (colon separated); then
// the system's library folders. The current folder is not searched, so that
// a file planted there cannot stand in for a library.
//
// Names tried, each through all folders before the next: the name itself;
// for a name ending in ".dll" (any case), lib<name without .dll>.so; for a
// name with no extension, lib<name>.so.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

class LibrarySearch {
public:
    static std::vector<std::string> Folders();
    static std::vector<std::string> CandidateNames(const std::string& name);
    // The file found for a name, or empty. `systemFolders` false leaves the
    // system's folders out (the dynamic loader searches those itself).
    static std::string Find(std::u16string_view name, bool systemFolders = true);
    static bool HasFolder(std::u16string_view name);
    // The main program's path (/proc/self/exe).
    static std::string MainProgramPath();
};

}  // namespace platform
