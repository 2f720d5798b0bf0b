// Linux has no wWinMain: the program's entry builds the whole wide command
// line from its arguments (program path included, arguments with blanks in
// quotes) and hands it to wWinMain.
#include <cstdio>
#include <string>

#include "Kernel/Watchdog/Watchdog/Watchdog.h"

namespace {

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
    std::u16string line = CommandLineOf(argc, argv);
    const int result = wWinMain(nullptr, nullptr, line.data(), 0);
    // An exit status keeps 8 bits: a result that does not fit (an HRESULT) is
    // shown whole and ends the program with 255, never with a low byte that
    // might read as success.
    if (result >= 0 && result <= 255) return result;
    std::fprintf(stderr, "ubrasvc: exit code 0x%08X\n", static_cast<unsigned>(result));
    return 255;
}
