// The console's tests: a fresh machine root installed as the system is (the
// real service with its servers, the snap-in registered), and consoles of
// the console host in this process, which load the snap-in as the console
// would and reach the service across processes.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Platform/Mmc/ConsoleHost.h"
#include "Platform/Windows.h"
#include "SystemInstall.h"
#include "TestRoot.h"

namespace consoletest {

// The snap-in's component data (its CLSID is the snap-in's).
inline constexpr CLSID kSnapin = platform::MakeGuid("{5DC2B16C-9559-4AE9-AC1C-D17BEC8DF3CA}");
// This computer's name as ISA's node shows it.
std::u16string ComputerName();
// The scope path of the product's node of this computer.
std::vector<std::u16string> ProductPath();
// The names of a node's children.
std::vector<std::u16string> ChildNames(const platform::mmc::ScopeNodeInfo& node);
// The node at `path` below the tree's root; null when none.
const platform::mmc::ScopeNodeInfo* NodeAt(const platform::mmc::ScopeNodeInfo& root,
                                           const std::vector<std::u16string>& path);

// Registers (or, with `unregister`, removes) a module with `platform regsvr`.
::testing::AssertionResult Regsvr(const std::string& library, bool unregister = false);

class ConsoleSystem : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A console on ISA's node of `options`; the test fails when it cannot start.
    std::unique_ptr<platform::mmc::ConsoleHost> StartConsole(const platform::mmc::ConsoleOptions& options = {});
    // A console opened on the product's node of this computer.
    std::unique_ptr<platform::mmc::ConsoleHost> OpenProduct();
    // The firewall host's list of application filters ("" removes it).
    void SetFirewallFilters(const std::u16string& filters);
    bool ServiceRunning() const;
    void StopService();

    testsupport::TestRoot root_;
    endtoend::SystemInstall install_{root_};
};

}  // namespace consoletest
