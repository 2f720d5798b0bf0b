/*
 * Gives each test a temporary machine root and a check of what it left behind, with helpers for
 * build outputs, files and commands. TestRoot points PLATFORM_ROOT at its folder and puts the old
 * value back at the end. That variable belongs to the whole process, so roots that overlap must
 * end in reverse order of their making. PlatformTest wraps the test between two counts of live
 * objects, both taken while its root exists.
 */
#include "TestRoot.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Platform/Windows.h"

namespace testsupport {

TestRoot::TestRoot()
{
    // mkdtemp writes the final name over the X's, so it needs this modifiable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "ubra-root-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary machine root");
    path_ = pattern;
    if (const char* previous = std::getenv("PLATFORM_ROOT")) {
        // Copied, since the setenv below may invalidate the pointer that getenv gave.
        previous_ = previous;
        hadPrevious_ = true;
    }
    setenv("PLATFORM_ROOT", path_.c_str(), 1);
}

TestRoot::~TestRoot()
{
    // The flag tells a variable that was set but empty from one that was not set.
    if (hadPrevious_) {
        setenv("PLATFORM_ROOT", previous_.c_str(), 1);
    } else {
        unsetenv("PLATFORM_ROOT");
    }
    // Any value keeps the folder, even an empty one.
    if (std::getenv("UBRA_KEEP_ROOTS") == nullptr) {
        // With an error code, a failed removal does not throw out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
}

PlatformTest::PlatformTest() : liveAtStart_(LiveObjects::Now()) {}

// The body runs before root_ is destroyed, so objects released during the wait still find their
// machine root.
PlatformTest::~PlatformTest() { ExpectLiveObjectsBack(liveAtStart_, livePatience_); }

void PlatformTest::RetakeLiveObjects() { liveAtStart_ = LiveObjects::Now(); }

std::string BuildDir()
{
    if (const char* dir = std::getenv("UBRA_BUILD_DIR")) return dir;
    return UBRA_BUILD_DIR_DEFAULT;
}

std::string SourceDir()
{
    if (const char* dir = std::getenv("UBRA_SOURCE_DIR")) return dir;
    return UBRA_SOURCE_DIR_DEFAULT;
}

std::string ProgramPath(const std::string& name) { return BuildDir() + "/bin/" + name; }
std::string HelperPath(const std::string& name) { return BuildDir() + "/tests/" + name; }
std::string LibraryPath(const std::string& name) { return BuildDir() + "/lib/" + name; }

std::string RealLibraryPath(const std::string& name)
{
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(LibraryPath(name), error);
    return error ? LibraryPath(name) : real.string();
}

HRESULT CallLibraryExport(const std::string& name, const char* exportName)
{
    const std::string path = RealLibraryPath(name);
    const HMODULE module = LoadLibraryW(platform::Widen(path).c_str());
    if (!module) {
        ADD_FAILURE() << "cannot load " << path << ": " << platform::LastLoadFailure();
        return E_FAIL;
    }
    const auto entry = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, exportName));
    if (!entry) ADD_FAILURE() << path << " has no export " << exportName;
    // A missing export still reaches FreeLibrary below, so the load is balanced either way.
    const HRESULT hr = entry ? entry() : E_FAIL;
    FreeLibrary(module);
    return hr;
}

// Unlike CallLibraryExport, this records no test failure, so the caller must check the HRESULT.
HRESULT RegisterServerLibrary(const std::string& name)
{
    const HMODULE module = LoadLibraryW(platform::Widen(LibraryPath(name)).c_str());
    if (!module) return E_FAIL;
    const auto registerServer = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllRegisterServer"));
    return registerServer ? registerServer() : E_FAIL;
}

// A file that cannot be opened reads as an empty string; FileExists tells the two apart.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void WriteFile(const std::string& path, const std::string& content)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

bool FileExists(const std::string& path)
{
    struct stat info {};
    // True for a folder too; links are followed, so a dangling one counts as absent.
    return ::stat(path.c_str(), &info) == 0;
}

int RunCommand(const std::string& command, std::string* output, bool withStderr)
{
    const std::string line = withStderr ? command + " 2>&1" : command;
    FILE* pipe = popen(line.c_str(), "r");
    if (pipe == nullptr) return -1;
    char buffer[4096];
    size_t n;
    // Reads to the end even when no output is wanted, or the command could block on a full pipe.
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        if (output != nullptr) output->append(buffer, n);
    }
    const int status = pclose(pipe);
    // An exit code of 3 returns 3; a shell ended by a signal gives -1, as a failed popen does.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace testsupport
