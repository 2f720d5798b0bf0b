// `platform reg`: query, add, delete and export registry keys and values from
// the shell, with the arguments and the output of the platform's own reg tool.
// Exit code 0 on success, 1 with an "ERROR: ..." line on failure, 2 with the
// reason and the usage for a command line that is wrong.
#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Base/Machine.h"
#include "Platform/Base/MultiString.h"
#include "Platform/Base/Strings.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Registry/RegistryWalk.h"
#include "Platform/Tools/Tool.h"

namespace {

using platform::ScopedKey;

constexpr const char* kDone = "The operation completed successfully.";
constexpr const char* kNotFound = "The system was unable to find the specified registry key or value.";

struct TypeName {
    DWORD type;
    const char* name;
};
// Serves both directions: the names that TypeText prints are the ones that TypeFromText accepts
// for /t.
constexpr TypeName kTypes[] = {
    {REG_SZ, "REG_SZ"},         {REG_MULTI_SZ, "REG_MULTI_SZ"}, {REG_EXPAND_SZ, "REG_EXPAND_SZ"},
    {REG_DWORD, "REG_DWORD"},   {REG_QWORD, "REG_QWORD"},       {REG_BINARY, "REG_BINARY"},
    {REG_NONE, "REG_NONE"},
};

std::string TypeText(DWORD type)
{
    for (const auto& entry : kTypes) {
        if (entry.type == type) return entry.name;
    }
    // A type outside the table is shown by number, so type 8 prints as 0x8. The longest text, 0x
    // and eight digits, fits the buffer with its terminator.
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%" PRIx32, type);
    return buffer;
}

std::optional<DWORD> TypeFromText(const std::string& text)
{
    const std::u16string wide = platform::Widen(text);
    for (const auto& entry : kTypes) {
        if (platform::WideCompareNoCase(wide, platform::Widen(entry.name)) == 0) return entry.type;
    }
    return std::nullopt;
}

std::u16string Units(const std::vector<BYTE>& data)
{
    // Assembles little-endian pairs. The division drops an odd last byte, so 5 bytes give 2 units
    // and the loop stays inside the data.
    std::u16string units(data.size() / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i) units[i] = char16_t(data[2 * i] | (data[2 * i + 1] << 8));
    return units;
}

std::string HexText(const std::vector<BYTE>& data)
{
    std::string out;
    char buffer[4];
    for (const BYTE b : data) {
        std::snprintf(buffer, sizeof buffer, "%02X", unsigned(b));
        out += buffer;
    }
    return out;
}

// The data column of a value line, as the reg tool prints it.
std::string DataText(DWORD type, const std::vector<BYTE>& data)
{
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
        std::u16string text = Units(data);
        // Cuts at the first terminator. Without one, find returns npos and substr keeps the whole
        // text.
        text = text.substr(0, text.find(u'\0'));
        return platform::Narrow(text);
    }
    if (type == REG_MULTI_SZ) {
        // The zeros at the end, the last string's terminator and the one that closes the list, are
        // removed first so that they do not print as empty strings.
        std::u16string units = Units(data);
        while (!units.empty() && units.back() == 0) units.pop_back();
        std::string out;
        size_t start = 0;
        while (start <= units.size() && !units.empty()) {
            size_t end = units.find(u'\0', start);
            if (end == std::u16string::npos) end = units.size();
            if (start != 0) out += "\\0";
            out += platform::Narrow(units.substr(start, end - start));
            start = end + 1;
        }
        return out;
    }
    // A number of the wrong size falls through to the hex dump below rather than being read past
    // its end.
    if ((type == REG_DWORD && data.size() == 4) || (type == REG_QWORD && data.size() == 8)) {
        uint64_t number = 0;
        // Goes from the last byte to the first because the data is little-endian: 10 27 00 00
        // gives 0x2710.
        for (size_t i = data.size(); i-- > 0;) number = number << 8 | data[i];
        char buffer[24];
        std::snprintf(buffer, sizeof buffer, "0x%" PRIx64, number);
        return buffer;
    }
    return HexText(data);
}

std::string ValueLine(const std::u16string& name, DWORD type, const std::vector<BYTE>& data)
{
    const std::string shown = name.empty() ? "(Default)" : platform::Narrow(name);
    return "    " + shown + "    " + TypeText(type) + "    " + DataText(type, data);
}

void AppendUnits(std::vector<BYTE>& data, std::u16string_view text)
{
    for (const char16_t c : text) {
        data.push_back(BYTE(c & 0xFF));
        data.push_back(BYTE(c >> 8));
    }
    // The terminator is part of the stored data, so "A" becomes 41 00 00 00 and an empty text
    // becomes 00 00.
    data.insert(data.end(), {0, 0});
}

// The bytes that `add` stores for /d DATA of a type; nullopt for data that the
// type cannot take.
std::optional<std::vector<BYTE>> DataBytes(DWORD type, const std::string& text, const std::string& separator)
{
    // An empty text is accepted for every type: it gives a lone terminator, a list without
    // strings, the number 0 or no bytes at all.
    std::vector<BYTE> data;
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
        AppendUnits(data, platform::Widen(text));
    } else if (type == REG_MULTI_SZ) {
        std::vector<std::u16string> strings;
        size_t start = 0;
        // With the separator \0, the text a\0b gives a and b. One separator at the very end is
        // accepted, because start then equals the size and the loop ends; a leading or doubled one
        // meets the check for an empty string.
        while (start < text.size()) {
            size_t end = text.find(separator, start);
            if (end == std::string::npos) end = text.size();
            // An empty string would end the list early.
            if (end == start) return std::nullopt;
            strings.push_back(platform::Widen(text.substr(start, end - start)));
            start = end + separator.size();
        }
        data = platform::JoinMultiStringBytes(strings);
    } else if (type == REG_DWORD || type == REG_QWORD) {
        uint64_t number = 0;
        // The limit follows the width of the type, so that the loop below does not cut off high
        // digits of a REG_DWORD.
        const uint64_t limit = type == REG_DWORD ? 0xFFFFFFFFull : ~0ull;
        if (!text.empty() && !platform::ParseUnsigned(text, 0, limit, &number, true)) return std::nullopt;
        // Stores the lowest byte first: 258 as a REG_DWORD becomes 02 01 00 00.
        for (int i = 0; i < (type == REG_DWORD ? 4 : 8); ++i) data.push_back(BYTE(number >> (8 * i)));
    } else {
        // REG_BINARY and REG_NONE take pairs of hex digits, so 0AFF becomes the bytes 0A FF. An
        // odd number of digits is refused, since the last byte would be incomplete.
        if (text.size() % 2 != 0) return std::nullopt;
        for (size_t i = 0; i < text.size(); i += 2) {
            uint64_t byte;
            if (!platform::ParseUnsigned("0x" + text.substr(i, 2), 0, 0xFF, &byte, true)) return std::nullopt;
            data.push_back(BYTE(byte));
        }
    }
    return data;
}

std::string Upper(std::string text)
{
    // toupper is undefined for negative values, which a plain char may hold for non-ASCII text,
    // hence the cast to unsigned char.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

const platform::CommandUsage kUsage(
    "platform reg",
    "platform reg QUERY KeyName [/v ValueName | /ve] [/s]\n"
    "       platform reg ADD KeyName [/v ValueName | /ve] [/t Type] [/s Separator] [/d Data] [/f]\n"
    "       platform reg DELETE KeyName [/v ValueName | /ve | /va] [/f]\n"
    "       platform reg EXPORT KeyName FileName [/y]\n"
    "\n"
    "  KeyName    ROOTKEY\\SubKey, ROOTKEY one of HKLM, HKCU, HKCR, HKU (or their long names)\n"
    "  Type       REG_SZ (default), REG_MULTI_SZ, REG_EXPAND_SZ, REG_DWORD, REG_QWORD,\n"
    "             REG_BINARY, REG_NONE\n"
    "  Data       for REG_DWORD and REG_QWORD a decimal or 0x hexadecimal number\n"
    "  Separator  between the strings of a REG_MULTI_SZ in Data (default \\0)\n"
    "  Switches start with '/' or '-' and are compared without regard to case.\n");

// The command line after the operation: the key, further plain arguments, and
// the switches (case-insensitive, '/' or '-'), some with an argument.
struct Arguments {
    // Kept in command-line order: run() takes the first as the key name and, for export, the
    // second as the file name.
    std::vector<std::string> plain;
    std::optional<std::string> valueName;  // /v NAME, or "" for /ve
    std::optional<std::string> type;       // /t
    std::optional<std::string> data;       // /d
    std::optional<std::string> separator;  // /s SEP (add)
    bool recursive = false;                // /s (query)
    bool allValues = false;                // /va
    bool force = false;                    // /f or /y
    bool help = false;
    std::string wrong;  // why the command line is wrong; empty when it is not
};

// Sorts the arguments in one pass and does not stop at a mistake; it records the reason in wrong,
// which run() checks afterwards. The operation must already be in lower case, because it decides
// which switches are allowed and what /s means.
Arguments Parse(const std::string& operation, const std::vector<std::string>& args)
{
    Arguments out;
    const bool isAdd = operation == "add";
    const auto wrong = [&](std::string reason) {
        // The first reason is kept, so a follow-up mistake does not hide the cause.
        if (out.wrong.empty()) out.wrong = std::move(reason);
    };
    const auto setName = [&](std::string name) {
        // Catches a second /v or /ve as well as a /va given earlier; the /va branch checks the
        // opposite order.
        if (out.valueName || out.allValues) wrong("/v, /ve and /va exclude each other");
        out.valueName = std::move(name);
    };
    // args[0] is the operation, which run() has already handled.
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (platform::IsHelpArgument(arg)) {
            out.help = true;
            continue;
        }
        // The name stays empty for an argument without a prefix and for a lone '/' or '-'. As an
        // empty name is not in the list below, such arguments are plain.
        const std::string name =
            arg.size() >= 2 && (arg[0] == '/' || arg[0] == '-')
                ? platform::Narrow(platform::WideLower(platform::Widen(arg.substr(1))))
                : std::string();
        // Anything but a known switch is a plain argument: Linux paths start with '/'.
        static const char* const kSwitches[] = {"?", "v", "ve", "va", "t", "d", "s", "f", "y"};
        // /home/u/a.reg gives the name "home/u/a.reg", matches no switch and so remains a file
        // name.
        if (std::find(std::begin(kSwitches), std::end(kSwitches), name) == std::end(kSwitches)) {
            out.plain.push_back(arg);
            continue;
        }
        // Takes the following argument as a value and moves i past it. The loop therefore does not
        // examine that argument itself, and /d /f stores the text "/f" instead of setting force.
        const auto next = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size()) {
                wrong(arg + " needs a value");
                return std::nullopt;
            }
            return args[++i];
        };
        if (name == "?") {
            out.help = true;
        } else if (name == "v") {
            // When the value is missing, next() has already recorded the reason, so the name is
            // left unset.
            if (auto value = next()) setName(*value);
        } else if (name == "ve") {
            setName("");
        } else if (name == "va" && operation == "delete") {
            if (out.valueName) wrong("/v, /ve and /va exclude each other");
            out.allValues = true;
        } else if (name == "t" && isAdd) {
            // A repeated /t, /d or /s replaces the earlier value, unlike /v, which is refused the
            // second time.
            out.type = next();
        } else if (name == "d" && isAdd) {
            out.data = next();
        } else if (name == "s" && isAdd) {
            out.separator = next();
            if (out.separator && out.separator->empty()) wrong("the separator of /s cannot be empty");
        } else if (name == "s" && operation == "query") {
            out.recursive = true;
        } else if ((name == "f" && operation != "export") || (name == "y" && operation == "export")) {
            out.force = true;
        } else {
            // Reached by switches that exist but belong to another operation, such as /va with
            // add.
            wrong(arg + " is not a switch of " + Upper(operation));
        }
    }
    return out;
}

bool Confirm(const std::string& question)
{
    std::cout << question << " (Yes/No)? " << std::flush;
    std::string answer;
    // End of input or a read error counts as an empty answer and thus as no, so a script without
    // input does not delete or overwrite anything unless it passes the force switch.
    if (!std::getline(std::cin, answer)) answer.clear();
    // Only the first character decides, so "y", "Yes" and "YES" all agree.
    const bool yes = !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
    if (!yes) std::cout << "The operation was cancelled by the user.\n";
    return yes;
}

// Carries out one command. run() checks the command line and fills the members, then hands over to
// the method for the operation, whose return value is the exit code. The methods rely on
// operation_, arguments_, root_, subKey_ and path_ being set, so they must not be called before
// that.
class RegTool {
public:
    int run(const std::vector<std::string>& args)
    {
        if (args.empty()) return kUsage.Wrong("name an operation: QUERY, ADD, DELETE or EXPORT");
        // Lower case from here on, because Parse and the comparisons below expect it.
        operation_ = platform::Narrow(platform::WideLower(platform::Widen(args[0])));
        if (operation_ == "/?" || operation_ == "-?" || platform::IsHelpArgument(operation_)) return kUsage.Help();
        if (operation_ != "query" && operation_ != "add" && operation_ != "delete" && operation_ != "export") {
            return kUsage.Wrong("unknown operation " + args[0]);
        }
        arguments_ = Parse(operation_, args);
        // Help is tested before mistakes, so a command line with both shows the help.
        if (arguments_.help) return kUsage.Help();
        if (!arguments_.wrong.empty()) return kUsage.Wrong(arguments_.wrong);
        const size_t wanted = operation_ == "export" ? 2 : 1;
        if (arguments_.plain.size() != wanted) {
            return kUsage.Wrong(Upper(operation_) + (wanted == 2 ? " takes a key name and a file name" : " takes one key name"));
        }
        // A malformed key name is a failure with exit code 1, while the checks above end with the
        // usage.
        if (!platform::SplitRegistryPath(platform::Widen(arguments_.plain[0]), root_, subKey_)) {
            return fail("Invalid key name.");
        }
        path_ = platform::RegistryRootName(root_) + (subKey_.empty() ? u"" : u"\\" + subKey_);
        if (operation_ == "query") return query();
        if (operation_ == "add") return add();
        if (operation_ == "delete") return remove();
        return exportFile();
    }

private:
    int query()
    {
        ScopedKey key;
        LONG status = RegOpenKeyExW(root_, subKey_.c_str(), 0, KEY_READ, key.out());
        if (status != ERROR_SUCCESS) return failWith(status);
        // The output is collected here and printed at the end, so a query that fails halfway
        // prints only its error.
        std::string out = "\n";
        if (arguments_.valueName) {
            size_t matches = 0;
            status = findValue(key.get(), path_, platform::Widen(*arguments_.valueName), out, matches);
            if (status != ERROR_SUCCESS) return failWith(status);
            // With /s, finding nothing is a valid result that reports 0 matches and exits with 0.
            // Without it, a missing value is an error.
            if (arguments_.recursive) {
                out += "End of search: " + std::to_string(matches) + " match(es) found.\n";
            } else if (matches == 0) {
                return failWith(ERROR_FILE_NOT_FOUND);
            }
        } else {
            status = listKey(key.get(), path_, out);
            if (status != ERROR_SUCCESS) return failWith(status);
        }
        std::cout << out;
        return 0;
    }

    // Lines of one value (and with /s of the same value in every subkey).
    LONG findValue(HKEY key, const std::u16string& path, const std::u16string& name, std::string& out,
                   size_t& matches)
    {
        // Handles this key, then with /s calls itself for each subkey through forEachSubKey. A key
        // that lacks the value is passed over, while another error ends the whole search.
        DWORD type = 0;
        std::vector<BYTE> data;
        LONG status = readValue(key, name, type, data);
        if (status == ERROR_SUCCESS) {
            ++matches;
            out += platform::Narrow(path) + "\n" + ValueLine(storedName(key, name), type, data) + "\n\n";
        } else if (status == ERROR_FILE_NOT_FOUND && name.empty() && !arguments_.recursive) {
            // The unnamed value that was never set, as the reg tool shows it.
            ++matches;
            // Counted as a match, since query() would otherwise report the key's default value as
            // not found.
            out += platform::Narrow(path) + "\n    (Default)    REG_SZ    (value not set)\n\n";
        } else if (status != ERROR_FILE_NOT_FOUND) {
            return status;
        }
        if (!arguments_.recursive) return ERROR_SUCCESS;
        return forEachSubKey(key, path, [&](HKEY child, const std::u16string& childPath) {
            return findValue(child, childPath, name, out, matches);
        });
    }

    // The key's path and values, then its subkeys' paths (or with /s their
    // whole listings).
    LONG listKey(HKEY key, const std::u16string& path, std::string& out)
    {
        out += platform::Narrow(path) + "\n";
        bool any = false;
        LONG status = forEachValue(key, [&](const std::u16string& name, DWORD type, const std::vector<BYTE>& data) {
            out += ValueLine(name, type, data) + "\n";
            any = true;
        });
        if (status != ERROR_SUCCESS) return status;
        // Without /s the blank line always parts the values from the list of subkeys. With /s a
        // key without values gets none, so paths of such keys follow each other directly.
        if (any || !arguments_.recursive) out += "\n";
        return forEachSubKey(key, path, [&](HKEY child, const std::u16string& childPath) {
            if (arguments_.recursive) return listKey(child, childPath, out);
            out += platform::Narrow(childPath) + "\n";
            // Both returns of the lambda must have the same type for its return type to be
            // deduced, hence the conversion to LONG.
            return LONG(ERROR_SUCCESS);
        });
    }

    int add()
    {
        // ~0u marks a name that TypeFromText does not know; no entry of the table has that value.
        // It can arise only when /t was given, so reading arguments_.type in the next line is
        // valid.
        const DWORD type = arguments_.type ? TypeFromText(*arguments_.type).value_or(~0u) : REG_SZ;
        if (type == ~0u) return kUsage.Wrong("unknown type " + *arguments_.type);
        std::optional<std::vector<BYTE>> data;
        if (arguments_.valueName) {
            // The data is converted before the key is created, so bad data leaves the registry
            // unchanged.
            data = DataBytes(type, arguments_.data.value_or(""), arguments_.separator.value_or("\\0"));
            if (!data) return kUsage.Wrong("\"" + arguments_.data.value_or("") + "\" is no " + TypeText(type) + " data");
        } else if (arguments_.type || arguments_.data) {
            return kUsage.Wrong("/t and /d need /v or /ve");
        }
        ScopedKey key;
        // Opens the key if it exists and creates it otherwise, so add without a value name
        // succeeds for an existing key too.
        LONG status = RegCreateKeyExW(root_, subKey_.c_str(), 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                                      nullptr, key.out(), nullptr);
        if (status != ERROR_SUCCESS) return failWith(status);
        if (arguments_.valueName) {
            const std::u16string name = platform::Widen(*arguments_.valueName);
            // With no buffers the call just tells whether the value is there. Another failure
            // counts as absent here, and the write below then reports its own status.
            const bool exists = RegQueryValueExW(key.get(), name.c_str(), nullptr, nullptr, nullptr, nullptr) ==
                                ERROR_SUCCESS;
            const std::string shown = name.empty() ? "(Default)" : *arguments_.valueName;
            if (exists && !arguments_.force && !Confirm("Value " + shown + " exists, overwrite")) return 1;
            // data is set here: the same valueName test above filled it and returned if the
            // conversion failed.
            status = RegSetValueExW(key.get(), name.c_str(), 0, type, data->data(), static_cast<DWORD>(data->size()));
            if (status != ERROR_SUCCESS) return failWith(status);
        }
        std::cout << kDone << "\n";
        return 0;
    }

    int remove()
    {
        // A root key cannot be deleted as a whole, but single values or, with /va, all values
        // directly under it can. This also guarantees a non-empty subKey_ for RegDeleteTreeW
        // below.
        if (subKey_.empty() && !arguments_.valueName && !arguments_.allValues) return fail("Invalid key name.");
        ScopedKey key;
        // Opened even when the whole key is to go, so that a missing key is reported before the
        // user is asked. KEY_SET_VALUE is the right that deleting values needs.
        LONG status = RegOpenKeyExW(root_, subKey_.c_str(), 0, KEY_READ | KEY_SET_VALUE, key.out());
        if (status != ERROR_SUCCESS) return failWith(status);
        const std::string path = platform::Narrow(path_);
        if (arguments_.valueName) {
            const std::u16string name = platform::Widen(*arguments_.valueName);
            const std::string shown = name.empty() ? "(Default)" : *arguments_.valueName;
            // Checked before the question, so the user is not asked to confirm deleting something
            // that is not there.
            if (RegQueryValueExW(key.get(), name.c_str(), nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
                return failWith(ERROR_FILE_NOT_FOUND);
            }
            if (!arguments_.force && !Confirm("Delete the registry value " + shown)) return 1;
            status = RegDeleteValueW(key.get(), name.c_str());
        } else if (arguments_.allValues) {
            if (!arguments_.force && !Confirm("Delete all values under the registry key " + path)) return 1;
            status = deleteAllValues(key.get());
        } else {
            if (!arguments_.force && !Confirm("Permanently delete the registry key " + path)) return 1;
            // Takes the root and the path instead of the open handle: given a subkey name, the
            // call removes that key too, whereas with a null name it would only empty the key.
            status = RegDeleteTreeW(root_, subKey_.c_str());
        }
        if (status != ERROR_SUCCESS) return failWith(status);
        std::cout << kDone << "\n";
        return 0;
    }

    // All values of the key as one change: another reader sees them all or none.
    LONG deleteAllValues(HKEY key)
    {
        return platform::RunRegistryTransaction([&] {
            // The names are collected first, so the enumeration does not run over a list that
            // shrinks under it.
            std::vector<std::u16string> names;
            LONG status = forEachValue(key, [&](const std::u16string& name, DWORD, const std::vector<BYTE>&) {
                names.push_back(name);
            });
            for (const auto& name : names) {
                // After the first failure the remaining deletes are skipped, and that status
                // becomes the result of the transaction's body.
                if (status == ERROR_SUCCESS) status = RegDeleteValueW(key, name.c_str());
            }
            return status;
        });
    }

    int exportFile()
    {
        const std::string file = platform::NativePath(arguments_.plain[1]);
        // The whole text is built before the file is opened for writing, so a failed export or a
        // declined question leaves an existing file as it was.
        std::u16string text;
        const LONG status = platform::ExportRegistryText(root_, subKey_, text);
        if (status != ERROR_SUCCESS) return failWith(status);
        if (std::ifstream(file).good() && !arguments_.force &&
            !Confirm("File " + arguments_.plain[1] + " already exists. Overwrite")) {
            return 1;
        }
        // UTF-16 little-endian with its byte-order mark, as the format asks.
        std::string bytes = "\xFF\xFE";
        for (const char16_t c : text) {
            // The low byte goes first, in keeping with the byte-order mark: '[' becomes 5B 00.
            bytes.push_back(static_cast<char>(c & 0xFF));
            bytes.push_back(static_cast<char>(c >> 8));
        }
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closing writes out what is still buffered, so the check must come after it; a full disk
        // may show up only then.
        out.close();
        if (!out) return fail("Unable to write to the file " + arguments_.plain[1] + ".");
        std::cout << kDone << "\n";
        return 0;
    }

    template <class Visit>
    static LONG forEachValue(HKEY key, Visit visit)
    {
        return platform::ForEachRegistryValue(key, visit);
    }

    template <class Visit>
    static LONG forEachSubKey(HKEY key, const std::u16string& path, Visit visit)
    {
        // Works in two phases: it lists all names, then opens and visits the children one by one,
        // closing each before the next. Changes made meanwhile therefore do not shift the index,
        // and the first status other than success ends the walk.
        std::vector<std::u16string> names;
        std::u16string name(256, u'\0');
        for (DWORD index = 0;; ++index) {
            // In: the size of the buffer; out: the length of the name. It has to be set again for
            // each call.
            DWORD chars = static_cast<DWORD>(name.size());
            const LONG status = RegEnumKeyExW(key, index, name.data(), &chars, nullptr, nullptr, nullptr, nullptr);
            if (status == ERROR_NO_MORE_ITEMS) break;
            if (status != ERROR_SUCCESS) return status;
            names.push_back(name.substr(0, chars));
        }
        for (const auto& child : names) {
            ScopedKey opened;
            LONG status = RegOpenKeyExW(key, child.c_str(), 0, KEY_READ, opened.out());
            if (status == ERROR_FILE_NOT_FOUND) continue;  // deleted meanwhile
            // The skip above covers just the opening of the child; a not-found status that comes
            // from visit is passed on.
            if (status == ERROR_SUCCESS) status = visit(opened.get(), path + u"\\" + child);
            if (status != ERROR_SUCCESS) return status;
        }
        return ERROR_SUCCESS;
    }

    // The name as it was written, for a name given in any case.
    static std::u16string storedName(HKEY key, const std::u16string& name)
    {
        // The given name is the fallback when no value matches, for instance because it was
        // deleted after it was read.
        std::u16string stored = name;
        forEachValue(key, [&](const std::u16string& candidate, DWORD, const std::vector<BYTE>&) {
            if (platform::WideCompareNoCase(candidate, name) == 0) stored = candidate;
        });
        return stored;
    }

    // Asks for the size, then reads into a buffer of that size. If the value grew from 10 to 20
    // bytes in between, the second call answers ERROR_MORE_DATA and the loop starts over.
    static LONG readValue(HKEY key, const std::u16string& name, DWORD& type, std::vector<BYTE>& data)
    {
        for (;;) {
            DWORD bytes = 0;
            LONG status = RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &bytes);
            if (status != ERROR_SUCCESS) return status;
            data.resize(bytes);
            status = RegQueryValueExW(key, name.c_str(), nullptr, &type, data.data(), &bytes);
            if (status == ERROR_MORE_DATA) continue;  // grown meanwhile
            // Cuts the buffer to what was read, in case the value shrank since the first call. The
            // second call also set type anew, so type and data come from the same read.
            data.resize(bytes);
            return status;
        }
    }

    // Returns the exit code so that callers can report and leave in one statement.
    int fail(const std::string& message)
    {
        std::cerr << "ERROR: " << message << "\n";
        return 1;
    }

    int failWith(LONG status)
    {
        switch (static_cast<DWORD>(status)) {
        case ERROR_FILE_NOT_FOUND: return fail(kNotFound);
        case ERROR_ACCESS_DENIED: return fail("Access is denied.");
        // SplitSubKey gives these two for a leading '\' and for an overlong name, both of which
        // the user sees as a bad key name.
        case ERROR_BAD_PATHNAME:
        case ERROR_INVALID_PARAMETER: return fail("Invalid key name.");
        case ERROR_KEY_DELETED:
            return fail("Illegal operation attempted on a registry key that has been marked for deletion.");
        case ERROR_REGISTRY_CORRUPT:
            return fail("The registry file " + platform::RegistryFilePath() +
                        " is damaged: " + platform::RegistryProblem() + ".");
        default: return fail("The operation failed with " + platform::Win32ErrorText(static_cast<DWORD>(status)) + ".");
        }
    }

    std::string operation_;
    Arguments arguments_;
    // root_ and subKey_ are what the registry calls use; path_ is the full name for output and
    // questions.
    HKEY root_ = nullptr;
    std::u16string subKey_;
    std::u16string path_;
};

// A new RegTool for each call, so nothing carries over from an earlier command.
int RegMain(const std::vector<std::string>& args) { return RegTool().run(args); }

// Constructed during static initialization, which passes RegMain on under the name "reg" without a
// call from this code.
const platform::PlatformToolRegistration kRegistration("reg", "query, add, delete and export registry keys",
                                                       RegMain);

}  // namespace
