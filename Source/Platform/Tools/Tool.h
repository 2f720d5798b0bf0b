// Sub-commands of the `platform` program. Each concern registers its own with
// a static PlatformToolRegistration in a source file of the tool.
#pragma once

#include <string>
#include <vector>

namespace platform {

using ToolMain = int (*)(const std::vector<std::string>& args);

struct PlatformToolRegistration {
    PlatformToolRegistration(const char* name, const char* summary, ToolMain main);
};

}  // namespace platform
