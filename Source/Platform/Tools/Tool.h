// Sub-commands of the `platform` program. Each concern registers its own with
// a static PlatformToolRegistration in a source file of the tool; its main
// gets the arguments after the sub-command's name, and reads them with the
// shared helper of Platform/Tools/CommandLine.h (usage, --help, exit 2).
#pragma once

#include <string>
#include <vector>

#include "Platform/Tools/CommandLine.h"

namespace platform {

using ToolMain = int (*)(const std::vector<std::string>& args);

struct PlatformToolRegistration {
    PlatformToolRegistration(const char* name, const char* summary, ToolMain main);
};

}  // namespace platform
