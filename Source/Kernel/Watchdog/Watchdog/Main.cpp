// Linux has no wWinMain: the program's entry builds the whole wide command
// line from its arguments (program path included, arguments with blanks in
// quotes) and hands it to wWinMain.
//
// Before that it answers what a Linux user types: --help, and arguments the
// program would not act on. wWinMain takes any text that is no switch as no
// switch at all and starts the server, so a mistyped switch (or --help) would
// start the service's server by hand instead of saying what is wrong.
#include <cstdio>
#include <string>

#include "Kernel/Watchdog/Watchdog/Watchdog.h"
#include "Platform/Tools/CommandLine.h"

namespace {

const platform::CommandUsage kUsage(
    "ubrasvc",
    "ubrasvc [-RegServer | -UnregServer | -Service]\n"
    "  -RegServer    register the program as a COM local server, then end\n"
    "  -Service      register it as the service \"ubrasvc\" (platform sc start ubrasvc), then end\n"
    "  -UnregServer  remove either registration, then end\n"
    "  without a switch it runs as the service when registered as one, else as a plain\n"
    "  COM local server (COM starts it so, adding -Embedding). Switches start with '-'\n"
    "  or '/' and are compared without regard to case.\n");

bool IsSwitch(const std::string& argument)
{
    if (argument.size() < 2 || (argument[0] != '-' && argument[0] != '/')) return false;
    const std::u16string name = platform::Widen(argument.substr(1));
    for (const char16_t* known : {u"RegServer", u"UnregServer", u"Service", u"Embedding"}) {
        if (platform::WideCompareNoCase(name, known) == 0) return true;
    }
    return false;
}

std::u16string CommandLineOf(int argc, char** argv)
{
    std::u16string line;
    for (int i = 0; i < argc; ++i) {
        const std::u16string argument = platform::Widen(argv[i]);
        if (i > 0) line += u' ';
        const bool quote = argument.empty() || argument.find_first_of(u" \t") != std::u16string::npos;
        line += quote ? u"\"" + argument + u"\"" : argument;
    }
    return line;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 2) {
        const std::string first = argv[1];
        if (platform::IsHelpArgument(first) || first == "/?" || first == "-?") return kUsage.Help();
        if (!IsSwitch(first)) return kUsage.Wrong("unknown switch " + first);
        if (argc > 2) return kUsage.Wrong("one switch at a time; \"" + std::string(argv[2]) + "\" follows " + first);
    }
    std::u16string line = CommandLineOf(argc, argv);
    const int result = wWinMain(nullptr, nullptr, line.data(), 0);
    // An exit status keeps 8 bits: a result that does not fit (an HRESULT) is
    // shown whole and ends the program with 255, never with a low byte that
    // might read as success.
    if (result >= 0 && result <= 255) return result;
    std::fprintf(stderr, "ubrasvc: exit code 0x%08X\n", static_cast<unsigned>(result));
    return 255;
}
