#include <cstdio>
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

int Usage()
{
    std::fprintf(stderr, "usage: platform COMMAND [ARGUMENTS]\n");
    for (const auto& [name, entry] : Tools()) std::fprintf(stderr, "  %-10s %s\n", name.c_str(), entry.summary);
    return 2;
}

}  // namespace

PlatformToolRegistration::PlatformToolRegistration(const char* name, const char* summary, ToolMain main)
{
    Tools()[name] = ToolEntry{summary, main};
}

}  // namespace platform

int main(int argc, char** argv)
{
    if (argc < 2) return platform::Usage();
    const auto it = platform::Tools().find(argv[1]);
    if (it == platform::Tools().end()) return platform::Usage();
    return it->second.main(std::vector<std::string>(argv + 2, argv + argc));
}
