// The `platform` program: the sub-commands that the concerns of the platform
// layer register (reg, sc, eventlog, ...), chosen by the first argument.
#include <map>
#include <string>
#include <vector>

#include "Platform/Tools/Tool.h"

namespace platform {
namespace {

struct ToolEntry {
    const char* summary;
    ToolMain main;
};

std::map<std::string, ToolEntry>& Tools()
{
    static std::map<std::string, ToolEntry> tools;
    return tools;
}

CommandUsage Usage()
{
    std::string text = "platform COMMAND [ARGUMENTS]   (platform COMMAND --help for each)\n";
    for (const auto& [name, entry] : Tools()) {
        text += "  " + name + std::string(name.size() < 10 ? 10 - name.size() : 1, ' ') + entry.summary + "\n";
    }
    return CommandUsage("platform", text);
}

}  // namespace

PlatformToolRegistration::PlatformToolRegistration(const char* name, const char* summary, ToolMain main)
{
    Tools()[name] = ToolEntry{summary, main};
}

}  // namespace platform

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return platform::Usage().Wrong("name a command");
    if (platform::IsHelpArgument(args[0])) return platform::Usage().Help();
    const auto it = platform::Tools().find(args[0]);
    if (it == platform::Tools().end()) return platform::Usage().Wrong("unknown command " + args[0]);
    return it->second.main(std::vector<std::string>(args.begin() + 1, args.end()));
}
