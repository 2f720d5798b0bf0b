/*
 * Supplies commands with their usage and error output, strict number parsing, option values and
 * texts for system error codes. CommandUsage prints and returns an exit status, leaving the exit
 * itself to the caller. The narrower ParseUnsigned overloads go through ParseNarrow to the 64-bit
 * one, which does the digit, overflow and range checks. Win32ErrorText and ResultText both take
 * their wording from SystemText and fall back to the bare number.
 */
#include "Platform/Tools/CommandLine.h"

#include <cstdio>
#include <limits>

#include "Platform/Base/LastError.h"
#include "Platform/Base/Strings.h"
#include "Platform/Modules/Modules.h"

namespace platform {
namespace {

// Flushing at once keeps standard output and standard error in the order written when both go to
// the same place.
void Print(FILE* stream, const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

// Knows hexadecimal digits whatever the base; ParseUnsigned refuses a digit not below its base, so
// 'a' (10) fails in a decimal number.
int DigitValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The system's text of a message number, on one line, without its line end;
// empty when the system has none.
std::string SystemText(DWORD id)
{
    WCHAR text[512] = {};
    // Inserts are ignored because no arguments are passed for them. The width mask turns the
    // message's own line breaks into spaces, which can leave one at the end for the loop below to
    // strip.
    const DWORD written = FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK, nullptr, id, 0,
        text, static_cast<DWORD>(std::size(text)), nullptr);
    std::u16string line(text, written);
    while (!line.empty() && (line.back() == u' ' || line.back() == u'\r' || line.back() == u'\n')) line.pop_back();
    return Narrow(line);
}

// Parses in 64 bits with the bounds of the narrow type, so the cast back cannot lose anything.
// `low` must not be negative: it would become a huge unsigned bound.
template <class Number>
bool ParseNarrow(std::string_view text, Number low, Number high, Number* value, bool allowHex)
{
    uint64_t wide = 0;
    if (low > high || !ParseUnsigned(text, static_cast<uint64_t>(low), static_cast<uint64_t>(high), &wide, allowHex))
        return false;
    *value = static_cast<Number>(wide);
    return true;
}

}  // namespace

CommandUsage::CommandUsage(std::string command, std::string usage)
    : command_(std::move(command)), usage_(std::move(usage))
{
    if (!usage_.empty() && usage_.back() != '\n') usage_ += '\n';
}

int CommandUsage::Help() const
{
    Print(stdout, "usage: " + usage_);
    return 0;
}

int CommandUsage::Wrong(const std::string& reason) const
{
    Print(stderr, command_ + ": " + reason + "\nusage: " + usage_);
    return kExitUsage;
}

int CommandUsage::Fail(const std::string& reason, int status) const
{
    Print(stderr, command_ + ": " + reason + "\n");
    return status;
}

bool IsHelpArgument(std::string_view argument) { return argument == "-h" || argument == "--help"; }

bool AsksForHelp(const std::vector<std::string>& arguments)
{
    for (const std::string& argument : arguments) {
        if (IsHelpArgument(argument)) return true;
    }
    return false;
}

bool ParseUnsigned(std::string_view text, uint64_t low, uint64_t high, uint64_t* value, bool allowHex)
{
    unsigned base = 10;
    // "0x" alone is not taken as a prefix; it stays decimal and fails at the 'x'.
    if (allowHex && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return false;
    uint64_t number = 0;
    for (const char c : text) {
        const int digit = DigitValue(c);
        if (digit < 0 || static_cast<unsigned>(digit) >= base) return false;
        // Tests before multiplying, so the number never wraps. In decimal, 1844674407370955161 may
        // be followed by 5, which gives the 64-bit maximum, but not by 6.
        if (number > (std::numeric_limits<uint64_t>::max() - static_cast<unsigned>(digit)) / base) return false;
        number = number * base + static_cast<unsigned>(digit);
    }
    if (number < low || number > high) return false;
    *value = number;
    return true;
}

bool ParseUnsigned(std::string_view text, uint32_t low, uint32_t high, uint32_t* value, bool allowHex)
{
    return ParseNarrow(text, low, high, value, allowHex);
}

bool ParseUnsigned(std::string_view text, int low, int high, int* value, bool allowHex)
{
    return low >= 0 && ParseNarrow(text, low, high, value, allowHex);
}

// On success `*index` rests on the value, so a caller's loop steps past it: from index 1 of three
// arguments, the value is argument 2. The value is taken as it stands, even when it begins with
// '-'.
bool OptionValue(const std::vector<std::string>& arguments, size_t* index, std::string* value, std::string* reason)
{
    if (*index + 1 >= arguments.size()) {
        *reason = arguments[*index] + " needs a value";
        return false;
    }
    *value = arguments[++*index];
    return true;
}

std::string Win32ErrorText(DWORD error)
{
    const std::string text = SystemText(error);
    const std::string number = "error " + std::to_string(error);
    return text.empty() ? number : number + " (" + text + ")";
}

std::string ResultText(HRESULT result)
{
    char number[16];
    // Printed as unsigned so that a failure code, negative as an HRESULT, shows its eight digits,
    // as in 0x80070005.
    std::snprintf(number, sizeof number, "0x%08X", static_cast<unsigned>(result));
    const std::string text = SystemText(static_cast<DWORD>(result));
    return text.empty() ? number : std::string(number) + " (" + text + ")";
}

}  // namespace platform
