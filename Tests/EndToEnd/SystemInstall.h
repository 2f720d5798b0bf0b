// A fresh machine root set up as an installation of the system is: the
// service program registered as the service (a copy inside the root, so that
// its log lands there), the counter library, every COM server and marshal
// library registered in the order the start script uses, and an anti-virus
// database that knows the EICAR test file. Nothing is started.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "TestRoot.h"

namespace endtoend {

class SystemInstall {
public:
    explicit SystemInstall(const testsupport::TestRoot& root) : root_(root) {}

    ::testing::AssertionResult Install() const;
    // The folders that a fresh configuration names (c:\ubra\...).
    std::string BasesFolder() const { return root_ / "drive_c/ubra/bases"; }
    std::string StoreFolder() const { return root_ / "drive_c/ubra/store"; }
    std::string ServiceProgram() const { return root_ / "bin/ubrasvc"; }
    // A file for the client to read, under the root; returns its path.
    std::string WriteSample(const std::string& name, const std::string& content) const;

private:
    ::testing::AssertionResult Run(const std::string& command) const;

    const testsupport::TestRoot& root_;
};

// The tests' own programs, built beside the test.
std::string TestProgram(const std::string& name);

}  // namespace endtoend
