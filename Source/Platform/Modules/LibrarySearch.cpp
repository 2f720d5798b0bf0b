/*
 * Turns a library name into the path of an existing file. Find sends a name with a folder straight
 * to CandidateNames and tests each result as it stands. A bare name is combined with the list from
 * Folders, to which the system's folders may be added, and the first regular file wins. Nothing is
 * cached: the program's path, the environment and the disk are read again on each search, and an
 * empty string means not found.
 */
#include "Platform/Modules/LibrarySearch.h"

#include <climits>
#include <cstdlib>

#include "Platform/Base/Machine.h"
#include "Platform/Base/Strings.h"
#include "Platform/Internal/Unix.h"

namespace platform {
namespace {

bool IsFile(const std::string& path)
{
    // stat follows symbolic links, so a link to a library counts as a file.
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Only the text is lowered, so the suffix must be given in lower case.
bool EndsWithNoCase(const std::string& text, std::string_view suffix)
{
    if (text.size() < suffix.size()) return false;
    for (size_t i = 0; i < suffix.size(); ++i) {
        char c = text[text.size() - suffix.size() + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

void AppendPathList(std::vector<std::string>& folders, const char* variable)
{
    const char* value = std::getenv(variable);
    if (!value) return;
    std::string_view list(value);
    while (!list.empty()) {
        const size_t colon = list.find(':');
        const std::string_view folder = list.substr(0, colon);
        // Empty entries are skipped, so "/a::/b" gives /a and /b. An empty folder would otherwise
        // turn into a search of the root.
        if (!folder.empty()) folders.emplace_back(folder);
        if (colon == std::string_view::npos) break;
        list.remove_prefix(colon + 1);
    }
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    // "/opt/bin/app" gives "/opt/bin", "/app" gives "/" and "app" gives ".".
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace

std::string LibrarySearch::MainProgramPath()
{
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    // readlink adds no terminator, so the length bounds the string. A failure gives an empty path,
    // and Folders then leaves out the program's folders.
    return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
}

std::vector<std::string> LibrarySearch::Folders()
{
    std::vector<std::string> folders;
    const std::string program = MainProgramPath();
    if (!program.empty()) {
        const std::string folder = FolderOf(program);
        folders.push_back(folder);
        folders.push_back(folder + "/../lib");
    }
    AppendPathList(folders, "PLATFORM_LIBRARY_PATH");
    AppendPathList(folders, "LD_LIBRARY_PATH");
    return folders;
}

std::vector<std::string> LibrarySearch::CandidateNames(const std::string& name)
{
    std::vector<std::string> names{name};
    const size_t slash = name.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
    const std::string base = name.substr(folder.size());
    // "x/Foo.DLL" adds "x/libFoo.so", keeping the folder and the case of the name. The size test
    // keeps a bare ".dll" from becoming "lib.so".
    if (EndsWithNoCase(base, ".dll") && base.size() > 4) {
        names.push_back(folder + "lib" + base.substr(0, base.size() - 4) + ".so");
    } else if (!base.empty() && base.find('.') == std::string::npos) {
        names.push_back(folder + "lib" + base + ".so");
    }
    return names;
}

bool LibrarySearch::HasFolder(std::u16string_view name)
{
    return name.find(u'/') != std::u16string_view::npos || name.find(u'\\') != std::u16string_view::npos;
}

std::string LibrarySearch::Find(std::u16string_view name, bool systemFolders)
{
    if (name.empty()) return {};
    if (HasFolder(name)) {
        for (const std::string& candidate : CandidateNames(NativePath(name)))
            if (IsFile(candidate)) return candidate;
        return {};
    }
    std::vector<std::string> folders = Folders();
    if (systemFolders) {
#if defined(__x86_64__)
        const char* multiarch = "x86_64-linux-gnu";
#elif defined(__aarch64__)
        const char* multiarch = "aarch64-linux-gnu";
#else
        const char* multiarch = nullptr;
#endif
        folders.push_back("/usr/local/lib");
        if (multiarch) {
            folders.push_back(std::string("/lib/") + multiarch);
            folders.push_back(std::string("/usr/lib/") + multiarch);
        }
        folders.push_back("/lib");
        folders.push_back("/usr/lib");
    }
    // Names are the outer loop, so the exact name in the last folder beats a derived name in the
    // first.
    for (const std::string& candidate : CandidateNames(Narrow(name))) {
        for (const std::string& folder : folders) {
            const std::string path = folder + "/" + candidate;
            if (IsFile(path)) return path;
        }
    }
    return {};
}

}  // namespace platform
