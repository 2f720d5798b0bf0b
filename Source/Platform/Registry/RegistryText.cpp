/*
 * Turns a registry tree into the lines of its text file and back. Write prints the header lines
 * and then each hive depth first: a key line, its values, then its subkeys. Read hands the text
 * line by line to TreeReader, which puts a key under a parent already read and adds a value to the
 * key read last, so the order of lines carries meaning. Data that does not fit its type's short
 * form is written as hex, which the parser accepts for every type. The first bad line ends the
 * reading with a message.
 */
#include "Platform/Registry/RegistryText.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <optional>

#include "Platform/Base/MultiString.h"
#include "Platform/Base/Strings.h"
#include "Platform/Base/TextCodec.h"
#include "Platform/Registry/Registry.h"

namespace platform::registry {
namespace {

constexpr const char* kHeader =
    "; The registry of this machine, kept by the platform layer.\n"
    "; Each change replaces this file whole. Keys are listed after their parent, one\n"
    "; value a line below its key. Edit it only while no program uses the registry.\n";
constexpr ULONGLONG kUnixEpochTicks = 116444736000000000ull;

struct TypeName {
    DWORD type;
    const char* name;
};
// Shared by AppendType and ParseType, so these spellings are part of the file format: renaming one
// makes existing files unreadable. A type without an entry is written as a number.
constexpr TypeName kTypeNames[] = {
    {REG_NONE, "REG_NONE"},
    {REG_SZ, "REG_SZ"},
    {REG_EXPAND_SZ, "REG_EXPAND_SZ"},
    {REG_BINARY, "REG_BINARY"},
    {REG_DWORD, "REG_DWORD"},
    {REG_DWORD_BIG_ENDIAN, "REG_DWORD_BIG_ENDIAN"},
    {REG_LINK, "REG_LINK"},
    {REG_MULTI_SZ, "REG_MULTI_SZ"},
    {REG_RESOURCE_LIST, "REG_RESOURCE_LIST"},
    {REG_FULL_RESOURCE_DESCRIPTOR, "REG_FULL_RESOURCE_DESCRIPTOR"},
    {REG_RESOURCE_REQUIREMENTS_LIST, "REG_RESOURCE_REQUIREMENTS_LIST"},
    {REG_QWORD, "REG_QWORD"},
};

bool IsSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDFFF; }


// Writes `text` as UTF-8; units that `needsEscape` picks, and lone surrogates,
// go through `escape` so that every UTF-16 sequence comes back unchanged.
template <class NeedsEscape, class Escape>
void AppendText(std::string& out, std::u16string_view text, NeedsEscape needsEscape, Escape escape)
{
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        // A complete surrogate pair becomes one code point and skips needsEscape. D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra ++i steps over the second half.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            platform::AppendUtf8(out, 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
            ++i;
        } else if (IsSurrogate(c) || needsEscape(c)) {
            escape(out, c);
        } else {
            platform::AppendUtf8(out, c);
        }
    }
}

// Escapes what would break a key line: control characters, the '%' that starts an escape, and the
// ']' that ends the path. "a]b" becomes "a%005Db". A backslash is not escaped, because
// ParseKeyPath splits there, so a name must not hold one.
void AppendKeyName(std::string& out, std::u16string_view name)
{
    AppendText(
        out, name, [](char16_t c) { return c < 0x20 || c == 0x7F || c == u'%' || c == u']'; },
        [](std::string& o, char16_t c) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "%%%04X", unsigned(c));
            o += buffer;
        });
}

// Times before 1970 are written as 1970, and read as a damaged file.
std::string TimeText(ULONGLONG ticks)
{
    // When FileTimeText has no text for the time, the 1970 text stands in, which keeps the line in
    // a form that has a time.
    return text::FileTimeText(std::max(ticks, kUnixEpochTicks)).value_or("1970-01-01T00:00:00.0000000Z");
}

std::u16string Units(const std::vector<BYTE>& data)
{
    // Units are stored low byte first. An odd last byte would be dropped here, which is why
    // AsString checks the length beforehand.
    std::u16string units(data.size() / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i) units[i] = char16_t(data[2 * i] | (data[2 * i + 1] << 8));
    return units;
}

// A string value in its short form: whole units, one terminator at the end and
// no other zero.
std::optional<std::u16string> AsString(const std::vector<BYTE>& data)
{
    // The bytes 41 00 00 00 give "A", but 41 00 alone has no terminator and ends up as hex:41,00.
    // Empty data is refused too, which keeps it distinct from an empty string with its terminator.
    if (data.size() < 2 || data.size() % 2 != 0) return std::nullopt;
    std::u16string units = Units(data);
    if (units.back() != 0) return std::nullopt;
    units.pop_back();
    if (units.find(u'\0') != std::u16string::npos) return std::nullopt;
    return units;
}

// A string list in its short form: non-empty strings each with its terminator,
// then the final terminator.
std::optional<std::vector<std::u16string>> AsList(const std::vector<BYTE>& data)
{
    if (data.size() % 2 != 0) return std::nullopt;
    std::vector<std::u16string> items = SplitMultiString(data);
    // Exactly what the list's strings give, nothing before or after.
    if (JoinMultiStringBytes(items) != data) return std::nullopt;
    return items;
}

void AppendHex(std::string& out, const std::vector<BYTE>& data)
{
    out += "hex:";
    // Room for a comma, two digits and the terminating zero. The bytes 01 FF come out as
    // "hex:01,ff", and no data at all as a bare "hex:".
    char buffer[4];
    for (size_t i = 0; i < data.size(); ++i) {
        std::snprintf(buffer, sizeof buffer, i == 0 ? "%02x" : ",%02x", unsigned(data[i]));
        out += buffer;
    }
}

// Picks the short form only if the bytes fit it exactly; otherwise control falls through to the
// hex form at the end. A REG_DWORD of three bytes, for example, is kept as hex with its type
// unchanged. ParseData tells the forms apart by the "hex:" prefix.
void AppendData(std::string& out, const RegValue& value)
{
    const auto& data = value.data;
    if (value.type == REG_SZ || value.type == REG_EXPAND_SZ) {
        if (auto text = AsString(data)) return text::AppendQuoted(out, *text);
    } else if (value.type == REG_MULTI_SZ) {
        if (auto items = AsList(data)) {
            for (size_t i = 0; i < items->size(); ++i) {
                if (i != 0) out.push_back(' ');
                text::AppendQuoted(out, (*items)[i]);
            }
            return;
        }
    } else if (value.type == REG_DWORD && data.size() == 4) {
        char buffer[16];
        // The lowest byte comes first in the data, so 01 00 00 00 is written as 0x00000001.
        // Building the number from single bytes makes the result independent of the processor's
        // byte order.
        const uint32_t number = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                                uint32_t(data[3]) << 24;
        std::snprintf(buffer, sizeof buffer, "0x%08" PRIx32, number);
        out += buffer;
        return;
    } else if (value.type == REG_QWORD && data.size() == 8) {
        uint64_t number = 0;
        // Starts at the highest byte, data[7], and shifts it up as the lower ones follow.
        for (int i = 7; i >= 0; --i) number = number << 8 | data[i];
        char buffer[24];
        std::snprintf(buffer, sizeof buffer, "0x%016" PRIx64, number);
        out += buffer;
        return;
    }
    AppendHex(out, data);
}

void AppendType(std::string& out, DWORD type)
{
    for (const auto& entry : kTypeNames) {
        if (entry.type == type) {
            out += entry.name;
            return;
        }
    }
    // An unnamed type keeps its number, always with the 0x prefix that ParseType requires.
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08" PRIx32, type);
    out += buffer;
}

void WriteKey(std::string& out, const KeyNode& key)
{
    out.push_back('[');
    bool first = true;
    // Parents are collected from the key up to its hive and then walked backwards, since each key
    // line spells out the full path from the hive down.
    std::vector<const KeyNode*> chain;
    for (const KeyNode* node = &key; node != nullptr; node = node->parent) chain.push_back(node);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (!first) out.push_back('\\');
        AppendKeyName(out, (*it)->name);
        first = false;
    }
    out += "] id=" + std::to_string(key.id) + " written=" + TimeText(key.lastWrite) + "\n";
    // Values have to precede the subkeys: a value line names no key and belongs to the last key
    // line above it.
    for (const auto& value : key.values) {
        text::AppendQuoted(out, value.name);
        out += " = ";
        AppendType(out, value.type);
        const size_t before = out.size();
        out.push_back(' ');
        AppendData(out, value);
        if (out.size() == before + 1) out.pop_back();  // an empty list: no trailing blank
        out.push_back('\n');
    }
    // Subkeys follow their parent, which the reader relies on when it looks the parent up.
    for (const auto& [folded, child] : key.subKeys) WriteKey(out, *child);
}

// ---- reading ----

class LineReader {
public:
    explicit LineReader(std::string_view line) : line_(line) {}

    bool atEnd() const { return pos_ >= line_.size(); }
    void skipBlanks()
    {
        while (pos_ < line_.size() && (line_[pos_] == ' ' || line_[pos_] == '\t')) ++pos_;
    }
    // Moves on only if the word stands exactly at the current position; blanks are not skipped
    // first, so callers do that where blanks are allowed.
    bool take(std::string_view word)
    {
        if (line_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }
    // Gives an empty view at the end of the line, which the attribute loop in key() uses as its
    // stop sign.
    std::string_view token()
    {
        skipBlanks();
        const size_t start = pos_;
        while (pos_ < line_.size() && line_[pos_] != ' ' && line_[pos_] != '\t') ++pos_;
        return line_.substr(start, pos_ - start);
    }
    std::string_view rest() const { return line_.substr(pos_); }

    // A quoted string with the escapes that AppendQuoted writes.
    bool quoted(std::u16string& out)
    {
        skipBlanks();
        const size_t end = text::QuotedEnd(line_, pos_);
        if (end == std::string_view::npos) return false;
        std::u16string item;
        // QuotedEnd's position lies just past the closing quote. For "ab" at position 0 it is 4,
        // and substr(1, 2) leaves the text between the quotes.
        if (!text::Unquote(line_.substr(pos_ + 1, end - pos_ - 2), item)) return false;
        // Appended only after Unquote succeeded, so a bad string changes neither out nor the
        // position.
        out += item;
        pos_ = end;
        return true;
    }

    // Reads exactly four hex digits in either case, the highest first: 005D gives 0x5D. On a bad
    // digit the position has already moved, so the reader is of no more use for that text.
    bool hex4(unsigned& unit)
    {
        if (pos_ + 4 > line_.size()) return false;
        unit = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = HexDigit(line_[pos_++]);
            if (digit < 0) return false;
            unit = unit << 4 | unsigned(digit);
        }
        return true;
    }

    static int HexDigit(char c)
    {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

private:
    std::string_view line_;
    size_t pos_ = 0;
};

// Base 16 requires the 0x prefix and base 10 has none. The number is written only on success.
bool ParseNumber(std::string_view text, uint64_t& number, int base = 10)
{
    if (base == 16) {
        if (text.substr(0, 2) != "0x" && text.substr(0, 2) != "0X") return false;
        text.remove_prefix(2);
    }
    if (text.empty() || text.size() > 20) return false;
    uint64_t value = 0;
    for (const char c : text) {
        const int digit = LineReader::HexDigit(c);
        // HexDigit also accepts letters, so this comparison is what keeps 'a' to 'f' out of
        // decimal numbers.
        if (digit < 0 || digit >= base) return false;
        const uint64_t next = value * uint64_t(base) + uint64_t(digit);
        if ((next - uint64_t(digit)) / uint64_t(base) != value) return false;  // overflow
        value = next;
    }
    number = value;
    return true;
}

bool ParseTime(std::string_view text, ULONGLONG& ticks)
{
    ULONGLONG read = 0;
    // Times before 1970 are refused because TimeText never writes one; ticks then keeps its value.
    if (!text::ParseFileTimeText(text, read) || read < kUnixEpochTicks) return false;
    ticks = read;
    return true;
}

bool ParseType(std::string_view token, DWORD& type)
{
    for (const auto& entry : kTypeNames) {
        if (token == entry.name) {
            type = entry.type;
            return true;
        }
    }
    // Any 32-bit number is accepted, including that of a named type: 0x00000001 means the same as
    // REG_SZ. Names must match in exact case.
    uint64_t number;
    if (!ParseNumber(token, number, 16) || number > 0xFFFFFFFFu) return false;
    type = DWORD(number);
    return true;
}

// The reverse of Units: low byte first, with two zero bytes as the terminator that AsString took
// off.
void AppendUnits(std::vector<BYTE>& data, std::u16string_view text, bool terminate)
{
    for (const char16_t c : text) {
        data.push_back(BYTE(c & 0xFF));
        data.push_back(BYTE(c >> 8));
    }
    if (terminate) data.insert(data.end(), {0, 0});
}

// Wants pairs of digits with single commas between them. Empty text is valid and means no data.
// After a comma another pair must follow, so "01," fails at the length check.
bool ParseHex(std::string_view text, std::vector<BYTE>& data)
{
    if (text.empty()) return true;
    size_t pos = 0;
    while (true) {
        if (pos + 2 > text.size()) return false;
        const int high = LineReader::HexDigit(text[pos]);
        const int low = LineReader::HexDigit(text[pos + 1]);
        if (high < 0 || low < 0) return false;
        data.push_back(BYTE(high << 4 | low));
        pos += 2;
        if (pos == text.size()) return true;
        if (text[pos++] != ',') return false;
    }
}

// Reads what AppendData writes and refuses anything left over on the line. The type must be known
// already, as it decides which short form is expected.
bool ParseData(LineReader& reader, DWORD type, std::vector<BYTE>& data)
{
    reader.skipBlanks();
    // Tried before the type is looked at, because any type may have been written as hex. Types
    // without a short form can be read only this way.
    if (reader.take("hex:")) return ParseHex(reader.token(), data) && (reader.skipBlanks(), reader.atEnd());
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
        std::u16string text;
        if (!reader.quoted(text)) return false;
        AppendUnits(data, text, true);
    } else if (type == REG_MULTI_SZ) {
        reader.skipBlanks();
        std::vector<std::u16string> items;
        while (!reader.atEnd()) {
            std::u16string item;
            // An empty string inside a list would look like the list's end in the joined bytes, so
            // it is refused.
            if (!reader.quoted(item) || item.empty()) return false;
            items.push_back(std::move(item));
            reader.skipBlanks();
        }
        // A line that ends after the type leaves no items and is read as an empty list, matching
        // what WriteKey prints for one.
        data = JoinMultiStringBytes(items);
    } else if (type == REG_DWORD || type == REG_QWORD) {
        uint64_t number;
        if (!ParseNumber(reader.token(), number, 16)) return false;
        // Without this check the upper half of a longer number would be cut off silently by the
        // four-byte loop below.
        if (type == REG_DWORD && number > 0xFFFFFFFFu) return false;
        for (int i = 0; i < (type == REG_DWORD ? 4 : 8); ++i) data.push_back(BYTE(number >> (8 * i)));
    } else {
        return false;
    }
    reader.skipBlanks();
    return reader.atEnd();
}

// The key path of a "[...]" line, split at '\' with the %XXXX escapes undone.
bool ParseKeyPath(std::string_view text, std::vector<std::u16string>& names)
{
    std::string raw;
    std::u16string name;
    // Runs one step past the end so that the last name is closed by the same branch as those
    // before a backslash.
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\\') {
            // Bytes are gathered in raw and widened together, because one character may take
            // several UTF-8 bytes.
            name += Widen(raw);
            raw.clear();
            // Catches an empty path as well as a doubled, leading or trailing backslash.
            if (name.empty()) return false;
            names.push_back(std::move(name));
            name.clear();
        } else if (text[i] == '%') {
            LineReader escape(text.substr(i + 1, 4));
            unsigned unit;
            if (!escape.hex4(unit)) return false;
            // Text before the escape goes in first to keep the order. In "a%005Db", "a" is
            // widened, then the unit 0x5D is added, and "b" follows at the end. Adding the unit
            // directly also lets a lone surrogate survive.
            name += Widen(raw);
            raw.clear();
            name.push_back(char16_t(unit));
            // Skips the four digits; the loop's own step moves past the '%'.
            i += 4;
        } else {
            raw.push_back(text[i]);
        }
    }
    return true;
}

// Builds the tree from lines fed in file order. What links one line to the next is current_, the
// key that value lines go to. Call finish() once after the last line; only then is the tree
// complete.
class TreeReader {
public:
    explicit TreeReader(RegistryTree& tree) : tree_(tree) {}

    bool line(std::string_view text, std::string& problem)
    {
        // Accepts files saved with CR LF line ends, since Read splits at the LF alone.
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        LineReader reader(text);
        reader.skipBlanks();
        if (reader.atEnd() || reader.take(";")) return true;
        if (reader.take("[")) return key(reader, problem);
        if (reader.rest().front() == '"') return value(reader, problem);
        return header(reader, problem);
    }

    bool finish(std::string& problem)
    {
        // An empty file or one with only comments also ends here, so it counts as damaged and not
        // as a fresh registry.
        if (!sawFormat_) {
            problem = "the line \"registry-format 1\" is missing";
            return false;
        }
        // Takes the higher of the two, so a missing or low next-id line cannot pull the counter
        // back.
        tree_.nextId = std::max(tree_.nextId, nextId_);
        tree_.ensureSkeleton();
        return true;
    }

private:
    bool header(LineReader& reader, std::string& problem)
    {
        const std::string_view word = reader.token();
        uint64_t number;
        if (!ParseNumber(reader.token(), number) || (reader.skipBlanks(), !reader.atEnd())) {
            problem = "a header line needs one number";
            return false;
        }
        // The format line may stand anywhere, as finish() only asks whether it was seen. Other
        // versions are refused outright.
        if (word == "registry-format") {
            if (number != 1) {
                problem = "registry format " + std::to_string(number) + " is not known";
                return false;
            }
            sawFormat_ = true;
        } else if (word == "generation") {
            tree_.generation = number;
        } else if (word == "next-id") {
            nextId_ = number;
        } else {
            problem = "unknown line";
            return false;
        }
        return true;
    }

    bool key(LineReader& reader, std::string& problem)
    {
        const std::string_view rest = reader.rest();
        // The first ']' ends the path, which holds because AppendKeyName escapes the ones inside
        // names.
        const size_t close = rest.find(']');
        std::vector<std::u16string> names;
        if (close == std::string_view::npos || !ParseKeyPath(rest.substr(0, close), names)) {
            problem = "bad key path";
            return false;
        }
        // The hive's own name is counted in names, hence the extra one.
        if (names.size() > RegistryTree::kMaxDepth + 1) {
            problem = "key nested too deep";
            return false;
        }
        for (size_t i = 1; i < names.size(); ++i) {
            if (names[i].size() > RegistryTree::kMaxKeyNameChars) {
                problem = "a key name longer than " + std::to_string(RegistryTree::kMaxKeyNameChars) + " characters";
                return false;
            }
        }
        LineReader attributes(rest.substr(close + 1));
        uint64_t id = 0;
        // A key line without written= gets the current time.
        ULONGLONG written = NowFileTime();
        for (std::string_view token = attributes.token(); !token.empty(); token = attributes.token()) {
            // A known attribute with a bad number or time falls through to the error as an unknown
            // one does. The id stays 0 if none is given.
            if (token.substr(0, 3) == "id=" && ParseNumber(token.substr(3), id)) continue;
            if (token.substr(0, 8) == "written=" && ParseTime(token.substr(8), written)) continue;
            problem = "bad key attribute";
            return false;
        }
        KeyNode* node = tree_.hiveNamed(names.front());
        if (node == nullptr) {
            problem = "a key must start with HKEY_LOCAL_MACHINE or HKEY_USERS";
            return false;
        }
        // Walks from the hive to the parent and leaves the last name out. With three names only
        // names[1] is followed, and names[2] is the key to insert.
        for (size_t i = 1; i + 1 < names.size() && node != nullptr; ++i) node = node->subKey(names[i]);
        if (node == nullptr) {
            problem = "a key is listed before its parent";
            return false;
        }
        // A hive is already in the tree, so its line only sets the time and makes it the current
        // key.
        if (names.size() > 1) {
            if (node->subKey(names.back()) != nullptr) {
                problem = "a key is listed twice";
                return false;
            }
            node = tree_.insertSubKey(*node, names.back(), id);
            if (node == nullptr) {
                problem = "a key needs an id of its own (id=N)";
                return false;
            }
        }
        node->lastWrite = written;
        current_ = node;
        return true;
    }

    bool value(LineReader& reader, std::string& problem)
    {
        RegValue value;
        if (current_ == nullptr) {
            problem = "a value before any key";
            return false;
        }
        // The checks run left to right and each takes its part of the line: name, '=', type, data.
        // The type has to be parsed first because ParseData depends on it.
        if (!reader.quoted(value.name) || (reader.skipBlanks(), !reader.take("=")) ||
            !ParseType(reader.token(), value.type) || !ParseData(reader, value.type, value.data)) {
            problem = "bad value";
            return false;
        }
        if (value.name.size() > RegistryTree::kMaxValueNameChars) {
            problem = "a value name longer than " + std::to_string(RegistryTree::kMaxValueNameChars) + " characters";
            return false;
        }
        if (value.data.size() > RegistryTree::kMaxValueBytes) {
            problem = "a value larger than " + std::to_string(RegistryTree::kMaxValueBytes) + " bytes";
            return false;
        }
        // The value is put into the list directly, so its folded name must be filled in here.
        value.folded = FoldName(value.name);
        if (current_->value(value.name) != nullptr) {
            problem = "a value is listed twice";
            return false;
        }
        current_->values.push_back(std::move(value));
        return true;
    }

    RegistryTree& tree_;
    KeyNode* current_ = nullptr;
    uint64_t nextId_ = 0;
    bool sawFormat_ = false;
};

}  // namespace

// Starts with the format line, without which Read refuses the text. The two hives are printed one
// after the other, each through WriteKey's recursion.
std::string RegistryText::Write(const RegistryTree& tree)
{
    std::string out = kHeader;
    out += "registry-format 1\n";
    out += "generation " + std::to_string(tree.generation) + "\n";
    out += "next-id " + std::to_string(tree.nextId) + "\n\n";
    WriteKey(out, tree.hive(Hive::LocalMachine));
    WriteKey(out, tree.hive(Hive::Users));
    return out;
}

// Stops at the first bad line and puts its number, counted from 1 with blank and comment lines
// included, before the message. The tree may then be partly filled, and the caller has to discard
// it.
bool RegistryText::Read(std::string_view text, RegistryTree& tree, std::string& problem)
{
    TreeReader reader(tree);
    size_t number = 0;
    while (!text.empty()) {
        ++number;
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // Without a final newline the rest of the text is the last line, and removing all of it
        // ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!reader.line(line, problem)) {
            problem = "line " + std::to_string(number) + ": " + problem;
            return false;
        }
    }
    return reader.finish(problem);
}

}  // namespace platform::registry
