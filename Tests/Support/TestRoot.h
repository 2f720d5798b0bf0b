// Each test makes its own machine root in a temporary folder, so that tests
// never touch each other or the user's machine.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "LiveObjects.h"
#include "Platform/Base/Types.h"

namespace testsupport {

class TestRoot {
public:
    TestRoot();
    ~TestRoot();
    TestRoot(const TestRoot&) = delete;
    TestRoot& operator=(const TestRoot&) = delete;

    const std::string& path() const { return path_; }
    // A path below the root.
    std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

private:
    std::string path_;
    std::string previous_;
    bool hadPrevious_ = false;
};

// The build folder (programs in bin, libraries in lib) and the source folder.
std::string BuildDir();
std::string SourceDir();
std::string ProgramPath(const std::string& name);  // BuildDir()/bin/name: the user's programs
std::string HelperPath(const std::string& name);   // BuildDir()/tests/name: the tests' own programs
std::string LibraryPath(const std::string& name);  // BuildDir()/lib/name

// The real path of a library of the build's lib folder (links resolved), as a
// server loaded by it names itself; the path as it is when there is no file.
std::string RealLibraryPath(const std::string& name);
// Loads a library of the build's lib folder by its real path, runs one of its
// exports that take nothing (DllRegisterServer, DllUnregisterServer...) and
// frees it again, as a setup program does. The export's HRESULT; E_FAIL, with
// a failure of the test, when the library or the export is missing.
HRESULT CallLibraryExport(const std::string& name, const char* exportName);
// Loads a COM server or marshal library of the build's lib folder and runs its
// DllRegisterServer in the current machine root; its HRESULT (E_FAIL when the
// library or its export is missing). The library stays loaded.
HRESULT RegisterServerLibrary(const std::string& name);

// Whole-file helpers for fixtures.
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
bool FileExists(const std::string& path);

// Runs a command line through /bin/sh with the current environment; returns
// its exit code and collects standard output (and error when asked).
int RunCommand(const std::string& command, std::string* output = nullptr, bool withStderr = false);

// A fixture whose every test runs in a fresh machine root and gives back
// everything it took of the platform: when the test has ended (the derived
// fixture's members are gone too) the live handles, COM objects, BSTRs,
// task-memory blocks and exported objects are back at their counts of the
// start, or the test fails.
class PlatformTest : public ::testing::Test {
protected:
    PlatformTest();
    ~PlatformTest() override;

    // For a test that leaves objects behind on purpose (a process-wide cache
    // that its first use fills): the counts of now are where it must end.
    void RetakeLiveObjects();
    // How long the end waits for objects that other threads still release.
    void SetLivePatience(std::chrono::milliseconds patience) { livePatience_ = patience; }

    TestRoot root_;

private:
    LiveObjects liveAtStart_;
    std::chrono::milliseconds livePatience_ = std::chrono::seconds(5);
};

}  // namespace testsupport
