// What every command of the system does with its command line, written once:
// -h or --help prints the usage on standard output and exits 0; a wrong
// argument prints one line saying why, then the usage, on standard error and
// exits 2; a number is taken only when the whole text is one, in range.
//
//   const platform::CommandUsage usage("platform thing", "platform thing [--count N] FILE\n");
//   if (platform::AsksForHelp(args)) return usage.Help();
//   if (!platform::ParseUnsigned(text, 1, 100, &count)) return usage.Wrong("bad value for --count: " + text);
//
// The usage text is the lines after "usage: ", each ended by a line feed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Base/Types.h"

namespace platform {

// The exit status of a command line that cannot be run as given.
constexpr int kExitUsage = 2;

class CommandUsage {
public:
    // `command` as it is typed ("platform sc", "ubrasign").
    CommandUsage(std::string command, std::string usage);

    const std::string& command() const { return command_; }
    const std::string& usage() const { return usage_; }

    // The usage on standard output; returns 0.
    int Help() const;
    // "COMMAND: REASON" and the usage on standard error; returns kExitUsage.
    int Wrong(const std::string& reason) const;
    // "COMMAND: REASON" alone on standard error, for a command line that was
    // right but whose work failed; returns `status`.
    int Fail(const std::string& reason, int status = 1) const;

private:
    std::string command_;
    std::string usage_;
};

// -h or --help.
bool IsHelpArgument(std::string_view argument);
// Whether any of the arguments is -h or --help. Only for commands none of
// whose values may be "-h" or "--help"; others test IsHelpArgument where an
// option may stand.
bool AsksForHelp(const std::vector<std::string>& arguments);

// An unsigned number that is the whole text: decimal digits, or with
// `allowHex` also "0x" and hexadecimal digits; no sign, no blanks; from
// `low` to `high`. False, leaving `value` alone, for anything else.
bool ParseUnsigned(std::string_view text, uint64_t low, uint64_t high, uint64_t* value, bool allowHex = false);
// The same for the narrower types the commands keep.
bool ParseUnsigned(std::string_view text, uint32_t low, uint32_t high, uint32_t* value, bool allowHex = false);
bool ParseUnsigned(std::string_view text, int low, int high, int* value, bool allowHex = false);

// The value of the option at `arguments[*index]` ("--name VALUE"): moves
// `*index` onto the value. False, with `*reason` saying so, when none follows.
bool OptionValue(const std::vector<std::string>& arguments, size_t* index, std::string* value, std::string* reason);

// "error N (TEXT)": a Win32 error number with the system's text for it.
std::string Win32ErrorText(DWORD error);
// "0xXXXXXXXX (TEXT)": an HRESULT with the system's text for it, or the
// number alone when the system has none.
std::string ResultText(HRESULT result);

}  // namespace platform
