// Each test makes its own machine root in a temporary folder, so that tests
// never touch each other or the user's machine.
#pragma once

#include <gtest/gtest.h>

#include <string>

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
std::string ProgramPath(const std::string& name);  // BuildDir()/bin/name
std::string LibraryPath(const std::string& name);  // BuildDir()/lib/name

// Whole-file helpers for fixtures.
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
bool FileExists(const std::string& path);

// Runs a command line through /bin/sh with the current environment; returns
// its exit code and collects standard output (and error when asked).
int RunCommand(const std::string& command, std::string* output = nullptr, bool withStderr = false);

// A fixture whose every test runs in a fresh machine root.
class PlatformTest : public ::testing::Test {
protected:
    TestRoot root_;
};

}  // namespace testsupport
