#include "SystemInstall.h"

#include <filesystem>

#include "TestDatabases.h"

namespace endtoend {
namespace {

std::string Quote(const std::string& text) { return "'" + text + "'"; }

std::string Platform() { return Quote(testsupport::ProgramPath("platform")); }

// The in-process servers, then the marshal libraries, as the start script
// registers them (the libraries of deliverables not yet built are left out
// there as here).
const char* const kServers[] = {
    "libsettingsserver.so", "libvaultserver.so",    "libScanEngine.so",      "libScanner.so",
    "libChronex.so",        "libRulvane.so",        "libUpdater.so",         "libinspectmarshal.so",
    "libsettingsmarshal.so", "libvaultmarshal.so",  "librenewmarshal.so",    "librulvanemarshal.so",
    "libwatchdogmarshal.so", "libpsautomation.so",
};

}  // namespace

std::string TestProgram(const std::string& name) { return testsupport::BuildDir() + "/tests/" + name; }

::testing::AssertionResult SystemInstall::Run(const std::string& command) const
{
    std::string output;
    const int code = testsupport::RunCommand(command, &output, true);
    if (code == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << command << " ended with " << code << ":\n" << output;
}

::testing::AssertionResult SystemInstall::Install() const
{
    std::error_code error;
    std::filesystem::create_directories(root_ / "bin", error);
    std::filesystem::copy_file(testsupport::ProgramPath("ubrasvc"), ServiceProgram(), error);
    if (error) return ::testing::AssertionFailure() << "cannot copy ubrasvc: " << error.message();
    if (auto done = Run(Quote(ServiceProgram()) + " /Service"); !done) return done;

    if (auto done = Run(Platform() + " perf seed"); !done) return done;
    if (auto done = Run(Platform() + " perf register " + Quote(testsupport::LibraryPath("libubracounters.so")));
        !done)
        return done;
    // Given relative to the build folder, as the start script gives them: the
    // registry must still name libraries that the service and the clients,
    // each running in a folder of its own, can load.
    std::string servers;
    for (const char* server : kServers) servers += " " + Quote(std::string("lib/") + server);
    if (auto done = Run("cd " + Quote(testsupport::BuildDir()) + " && " + Platform() + " regsvr" + servers); !done)
        return done;

    // The databases folder of a fresh configuration, with the test's own
    // signatures (the EICAR one among them).
    std::filesystem::create_directories(BasesFolder(), error);
    if (error) return ::testing::AssertionFailure() << "cannot make " << BasesFolder() << ": " << error.message();
    enginetest::WriteDatabases(BasesFolder());
    return ::testing::AssertionSuccess();
}

std::string SystemInstall::WriteSample(const std::string& name, const std::string& content) const
{
    const std::string path = root_ / ("samples/" + name);
    testsupport::WriteFile(path, content);
    return path;
}

}  // namespace endtoend
