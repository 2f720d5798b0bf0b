// `platform msgtable`: makes a message file from a text table, and shows one.
//
//   platform msgtable build INPUT OUTPUT
//     INPUT: one message a line, "ID TEXT" (ID decimal or 0x hex); "language
//     ID" sets the language of the lines that follow (default 0x0409); blank
//     lines and lines starting with '#' are skipped. Each text gets CR LF.
//   platform msgtable show FILE
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "Platform/Base/LastError.h"
#include "Platform/Base/Strings.h"
#include "Platform/Modules/MessageFile.h"
#include "Platform/Modules/Modules.h"
#include "Platform/Tools/Tool.h"

namespace platform {
namespace {

const CommandUsage kUsage("platform msgtable",
                          "platform msgtable build INPUT OUTPUT\n"
                          "       platform msgtable show FILE\n"
                          "  INPUT: one message a line, \"ID TEXT\" (ID decimal or 0x hex); \"language ID\"\n"
                          "  sets the language of the lines that follow (default 0x0409)\n");

bool ParseNumber(const std::string& text, DWORD& value) { return ParseUnsigned(text, 0u, 0xFFFFFFFFu, &value, true); }

// Gathers INPUT in memory and writes only after the last line has parsed, so a bad line leaves
// OUTPUT as it was. Returns the exit status: 0, or 1 after a message on stderr.
int Build(const std::string& input, const std::string& output)
{
    std::ifstream in(input);
    if (!in) {
        std::fprintf(stderr, "msgtable: cannot read %s\n", input.c_str());
        return 1;
    }
    MessageFileWriter writer;
    WORD language = kDefaultLanguage;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        // getline removes only the LF. In a file with CR LF line ends, a blank line would
        // otherwise not look empty and each text would keep a CR before the CR LF added below.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const size_t space = line.find(' ');
        // Split at the first space: "0x10 Disk full" gives "0x10" and "Disk full", and further
        // spaces belong to the text. Without a space `first` is the whole line and `rest` is
        // empty, which makes a message line an error.
        const std::string first = line.substr(0, space);
        const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
        DWORD value = 0;
        if (first == "language") {
            // A language id has 16 bits; a larger value would be cut by the cast below and name
            // another language.
            if (!ParseNumber(rest, value) || value > 0xFFFF) {
                std::fprintf(stderr, "msgtable: %s:%d: bad language id\n", input.c_str(), number);
                return 1;
            }
            language = static_cast<WORD>(value);
            continue;
        }
        if (!ParseNumber(first, value) || rest.empty()) {
            std::fprintf(stderr, "msgtable: %s:%d: expected \"ID TEXT\"\n", input.c_str(), number);
            return 1;
        }
        // The same id may return under another language; a repeat within one language stops the
        // build.
        if (!writer.Add(value, Widen(rest) + u"\r\n", language)) {
            std::fprintf(stderr, "msgtable: %s:%d: message 0x%08X is listed twice\n", input.c_str(), number, value);
            return 1;
        }
    }
    DWORD error = 0;
    if (!writer.Write(output, &error)) {
        std::fprintf(stderr, "msgtable: cannot write %s: %s\n", output.c_str(), Win32ErrorText(error).c_str());
        return 1;
    }
    return 0;
}

// Takes ids and languages from the raw entry table and fetches each text through FormatMessageW,
// which needs both to find one. A text that fails is reported and sets the status to 1, but the
// rest are still shown.
int Show(const std::string& file)
{
    // A name without a folder means the file here, not one on the library path.
    const std::string path = file.find('/') == std::string::npos ? "./" + file : file;
    const HMODULE module = LoadLibraryExW(Widen(path).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module) {
        std::fprintf(stderr, "msgtable: cannot load %s: %s\n", file.c_str(), Win32ErrorText(GetLastError()).c_str());
        return 1;
    }
    // The reader is FormatMessageW itself, so what is shown is what callers get.
    const void* data = nullptr;
    size_t size = 0;
    ModuleDataFileBytes(module, &data, &size);
    const auto* bytes = static_cast<const unsigned char*>(data);
    auto u32 = [&](size_t at) { return DWORD(bytes[at]) | DWORD(bytes[at + 1]) << 8 | DWORD(bytes[at + 2]) << 16 | DWORD(bytes[at + 3]) << 24; };
    int status = 0;
    const size_t count = size >= kMessageFileHeaderSize ? u32(12) : 0;
    // The count comes from the file itself, so the loop also stops at the last entry that lies
    // wholly inside it.
    for (size_t i = 0; i < count && kMessageFileHeaderSize + (i + 1) * kMessageFileEntrySize <= size; ++i) {
        const size_t at = kMessageFileHeaderSize + i * kMessageFileEntrySize;
        const DWORD id = u32(at), language = u32(at + 4);
        WCHAR text[4096];
        // The full width mask turns the line breaks stored in a text, such as the CR LF that Build
        // adds, into spaces. Ignoring inserts shows %1 as written, since there are no arguments to
        // put there.
        if (FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                           module, id, language, text, 4096, nullptr) == 0) {
            std::fprintf(stderr, "msgtable: message 0x%08X: %s\n", id, Win32ErrorText(GetLastError()).c_str());
            status = 1;
            continue;
        }
        std::printf("0x%08X 0x%04X %s\n", id, language, Narrow(text).c_str());
    }
    // The bytes that `u32` reads belong to the module, so it is freed only after the loop.
    FreeLibrary(module);
    return status;
}

int MessageTableMain(const std::vector<std::string>& args)
{
    if (AsksForHelp(args)) return kUsage.Help();
    if (args.empty()) return kUsage.Wrong("name an operation: build or show");
    if (args[0] == "build") return args.size() == 3 ? Build(args[1], args[2]) : kUsage.Wrong("build takes INPUT and OUTPUT");
    if (args[0] == "show") return args.size() == 2 ? Show(args[1]) : kUsage.Wrong("show takes one FILE");
    return kUsage.Wrong("unknown operation " + args[0]);
}

// Constructed at start-up, after kUsage, since objects in one file are initialised in order of
// definition.
const PlatformToolRegistration registration("msgtable", "make or show a message file", MessageTableMain);

}  // namespace
}  // namespace platform
