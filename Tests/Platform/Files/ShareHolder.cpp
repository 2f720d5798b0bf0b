// A second process for the share-mode tests: opens a file with the access and
// sharing given on its command line, says "ready <last error>" on standard
// output, and holds the handle until its standard input closes. It then ends
// without closing the handle, as a process that simply exits.
//   files_share_holder PATH ACCESS SHARE FLAGS   (numbers, 0x... allowed)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Platform/Windows.h"

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: files_share_holder PATH ACCESS SHARE FLAGS\n");
        return 2;
    }
    const auto number = [](const char* text) { return static_cast<DWORD>(std::strtoul(text, nullptr, 0)); };
    const std::u16string path = platform::Widen(argv[1]);
    const HANDLE file = CreateFileW(path.c_str(), number(argv[2]), number(argv[3]), nullptr, OPEN_ALWAYS,
                                    number(argv[4]), nullptr);
    std::printf("ready %u\n", file == INVALID_HANDLE_VALUE ? static_cast<unsigned>(GetLastError()) : 0u);
    std::fflush(stdout);
    char buffer[64];
    while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
    }
    std::exit(0);
}
