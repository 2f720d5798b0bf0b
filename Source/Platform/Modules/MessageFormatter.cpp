/*
 * Expands a message text into its final form in one scan from left to right. When the arguments
 * come as a va_list, Format first runs another scan that only collects them, because inserts may
 * name them out of order; Insert then fetches each value by number, the same way for a list and an
 * array. ParseInsert and ParseSpec serve both scans, so both agree on where an insert ends and
 * which type it has. Wrapping comes last, over the finished text.
 */
#include "Platform/Modules/MessageFormatter.h"

#include <cstdio>

#include "Platform/Base/Errors.h"
#include "Platform/Base/Strings.h"
#include "Platform/Modules/Modules.h"

namespace platform {

struct MessageFormatter::Spec {
    std::string printfFlags;  // flags, width and precision, as printf takes them
    int width = 0;
    int precision = -1;
    bool leftAlign = false;
    bool wide64 = false;      // I64 or ll
    bool narrowText = false;  // hs or S: a char* text
    char conversion = 's';
};

namespace {

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

std::u16string Pad(std::u16string text, int width, bool left)
{
    if (static_cast<int>(text.size()) >= width) return text;
    const std::u16string fill(static_cast<size_t>(width) - text.size(), u' ');
    return left ? text + fill : fill + text;
}

}  // namespace

MessageFormatter::MessageFormatter(DWORD flags, va_list* arguments) : flags_(flags), arguments_(arguments) {}

// After '%': the insert number (1-99) and, when present, the text between the
// two '!'. `pos` is left after what was read.
bool MessageFormatter::ParseInsert(std::u16string_view message, size_t& pos, unsigned& number, std::string& spec)
{
    // The caller guarantees a digit from 1 to 9 at `pos`. "%12!5d!" yields 12 and "5d"; "%123"
    // yields 12 and the 3 stays ordinary text, so a number never passes 99.
    number = message[pos++] - u'0';
    if (pos < message.size() && IsDigit(message[pos])) number = number * 10 + (message[pos++] - u'0');
    spec.clear();
    if (pos < message.size() && message[pos] == u'!') {
        const size_t close = message.find(u'!', pos + 1);
        if (close == std::u16string_view::npos) return false;
        for (size_t i = pos + 1; i < close; ++i) {
            if (message[i] > 0x7F) return false;
            spec.push_back(static_cast<char>(message[i]));
        }
        pos = close + 1;
    }
    return true;
}

bool MessageFormatter::ParseSpec(const std::string& text, Spec& spec)
{
    size_t i = 0;
    // In "08d" the 0 is taken here as a flag, which leaves 8 as the width. Only flags, digits and
    // a dot reach printfFlags, so the format Insert builds from it holds exactly one conversion.
    while (i < text.size() && std::string_view("-+ #0").find(text[i]) != std::string_view::npos) {
        if (text[i] == '-') spec.leftAlign = true;
        spec.printfFlags.push_back(text[i++]);
    }
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        spec.width = spec.width * 10 + (text[i] - '0');
        // Checked after each digit, so a long run of digits is refused before the int can
        // overflow.
        if (spec.width > 4096) return false;
        spec.printfFlags.push_back(text[i++]);
    }
    if (i < text.size() && text[i] == '.') {
        spec.printfFlags.push_back(text[i++]);
        spec.precision = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            spec.precision = spec.precision * 10 + (text[i] - '0');
            if (spec.precision > 4096) return false;
            spec.printfFlags.push_back(text[i++]);
        }
    }
    const std::string_view rest = std::string_view(text).substr(i);
    std::string_view conversion = rest;
    // The longer prefixes come first: "lld" tested against "l" would leave "ld", which the
    // one-character check below refuses. A single h, l or w is dropped and leaves an integer at 32
    // bits, as Windows has a 32-bit long.
    if (rest.starts_with("I64") || rest.starts_with("ll")) {
        spec.wide64 = true;
        conversion = rest.substr(rest[0] == 'I' ? 3 : 2);
    } else if (rest.starts_with("I32")) {
        conversion = rest.substr(3);
    } else if (rest.starts_with("hs") || rest.starts_with("hc")) {
        spec.narrowText = true;
        conversion = rest.substr(1);
    } else if (rest.starts_with("h") || rest.starts_with("l") || rest.starts_with("w")) {
        conversion = rest.substr(1);
    }
    // Also refuses a `*` width, which would need an argument of its own, and an empty spec;
    // callers pass "s" for an insert without one.
    if (conversion.size() != 1) return false;
    spec.conversion = conversion[0];
    if (spec.conversion == 'S') {
        spec.narrowText = true;
        spec.conversion = 's';
    } else if (spec.conversion == 'C') {
        spec.narrowText = true;
        spec.conversion = 'c';
    }
    return std::string_view("sdiuxXoc").find(spec.conversion) != std::string_view::npos;
}

// A va_list cannot be indexed: read the arguments once, in number order, each
// with the type its insert asks for (an unused number is taken as a pointer).
DWORD MessageFormatter::CollectListArguments(std::u16string_view message)
{
    enum class Kind { Int32, Int64, Pointer };
    Kind kinds[100];
    // For "%3 %1!d!" the list is read as int, pointer, pointer: number 2 is never named, yet it
    // has to be stepped over to reach 3.
    for (auto& kind : kinds) kind = Kind::Pointer;
    unsigned highest = 0;
    for (size_t pos = 0; pos < message.size(); ++pos) {
        if (message[pos] != u'%' || pos + 1 >= message.size()) continue;
        ++pos;
        if (!IsDigit(message[pos]) || message[pos] == u'0') continue;
        unsigned number = 0;
        std::string specText;
        if (!ParseInsert(message, pos, number, specText)) return ERROR_INVALID_PARAMETER;
        // ParseInsert stops just after the insert and the loop adds one, so step back or the next
        // character would be missed.
        --pos;
        Spec spec;
        if (!ParseSpec(specText.empty() ? "s" : specText, spec)) return ERROR_INVALID_PARAMETER;
        // A `c` counts as Int32 because character types are promoted to int in a variable argument
        // list. A number used twice takes the type of its last insert.
        kinds[number] = spec.conversion == 's' ? Kind::Pointer : spec.wide64 ? Kind::Int64 : Kind::Int32;
        if (number > highest) highest = number;
    }
    va_list list;
    va_copy(list, *arguments_);
    for (unsigned number = 1; number <= highest; ++number) {
        switch (kinds[number]) {
        // Going through DWORD clears the upper half: -1 is stored as 0xFFFFFFFF, and Insert
        // restores the sign for d and i.
        case Kind::Int32: listValues_[number] = static_cast<DWORD>(va_arg(list, int)); break;
        case Kind::Int64: listValues_[number] = static_cast<DWORD_PTR>(va_arg(list, long long)); break;
        case Kind::Pointer: listValues_[number] = reinterpret_cast<DWORD_PTR>(va_arg(list, void*)); break;
        }
    }
    va_end(list);
    haveList_ = true;
    return ERROR_SUCCESS;
}

bool MessageFormatter::Argument(unsigned number, DWORD_PTR& value) const
{
    if (!arguments_) return false;
    if (flags_ & FORMAT_MESSAGE_ARGUMENT_ARRAY) {
        // Nothing here knows the array's length, so the caller must supply a value for the highest
        // insert number used. Inserts count from 1, the array from 0.
        value = reinterpret_cast<const DWORD_PTR*>(arguments_)[number - 1];
        return true;
    }
    if (!haveList_) return false;
    value = listValues_[number];
    return true;
}

DWORD MessageFormatter::Insert(unsigned number, const std::string& specText, std::u16string& output) const
{
    Spec spec;
    if (!ParseSpec(specText.empty() ? "s" : specText, spec)) return ERROR_INVALID_PARAMETER;
    DWORD_PTR value = 0;
    if (!Argument(number, value)) return ERROR_INVALID_PARAMETER;
    if (spec.conversion == 's') {
        std::u16string text;
        if (value == 0) {
            text = u"(null)";
        } else if (spec.narrowText) {
            text = Widen(reinterpret_cast<const char*>(value));
        } else {
            text = reinterpret_cast<const char16_t*>(value);
        }
        // Cut first, pad after: "-6.2s" turns abcd into ab and four spaces. The (null) text
        // follows the same rules.
        if (spec.precision >= 0 && text.size() > static_cast<size_t>(spec.precision)) text.resize(spec.precision);
        output += Pad(std::move(text), spec.width, spec.leftAlign);
        return ERROR_SUCCESS;
    }
    if (spec.conversion == 'c') {
        output += Pad(std::u16string(1, static_cast<char16_t>(spec.narrowText ? (value & 0xFF) : (value & 0xFFFF))),
                      spec.width, spec.leftAlign);
        return ERROR_SUCCESS;
    }
    // The value is widened to 64 bits below, so one "ll" format serves both sizes: "-8d" becomes
    // "%-8lld".
    const std::string format = "%" + spec.printfFlags + "ll" + spec.conversion;
    char digits[128];
    const bool isSigned = spec.conversion == 'd' || spec.conversion == 'i';
    int length;
    if (isSigned) {
        const long long number64 = spec.wide64 ? static_cast<long long>(static_cast<int64_t>(value))
                                               : static_cast<long long>(static_cast<int32_t>(value));
        length = std::snprintf(digits, sizeof(digits), format.c_str(), number64);
    } else {
        // Without wide64 the value passes through uint32_t, so 0xFFFFFFFF stored for an int prints
        // under x as eight f digits.
        const unsigned long long number64 =
            spec.wide64 ? static_cast<unsigned long long>(value) : static_cast<unsigned long long>(static_cast<uint32_t>(value));
        length = std::snprintf(digits, sizeof(digits), format.c_str(), number64);
    }
    if (length < 0) return ERROR_INVALID_PARAMETER;
    output += Widen(std::string_view(digits, std::min<size_t>(length, sizeof(digits) - 1)));
    return ERROR_SUCCESS;
}

DWORD MessageFormatter::Format(std::u16string_view message, std::u16string* output)
{
    const bool ignoreInserts = flags_ & FORMAT_MESSAGE_IGNORE_INSERTS;
    // Three cases: 0 keeps the text's own line breaks, the full mask turns them into spaces
    // without wrapping, and a value between also wraps at that many units.
    const unsigned width = flags_ & FORMAT_MESSAGE_MAX_WIDTH_MASK;
    if (!ignoreInserts && arguments_ && !(flags_ & FORMAT_MESSAGE_ARGUMENT_ARRAY)) {
        const DWORD error = CollectListArguments(message);
        if (error != ERROR_SUCCESS) return error;
    }
    std::u16string text;
    for (size_t pos = 0; pos < message.size();) {
        const char16_t c = message[pos];
        if (c == u'\r' || c == u'\n') {
            // A line break of the text itself: kept without a width, else one
            // space (only %n and %r breaks survive a width).
            const size_t breakLength = (c == u'\r' && pos + 1 < message.size() && message[pos + 1] == u'\n') ? 2 : 1;
            text += width == 0 ? std::u16string(message.substr(pos, breakLength)) : std::u16string(u" ");
            pos += breakLength;
            continue;
        }
        if (c != u'%') {
            text.push_back(c);
            ++pos;
            continue;
        }
        if (++pos >= message.size()) break;
        const char16_t escape = message[pos];
        if (escape == u'0') break;
        if (IsDigit(escape)) {
            // Index of the %, so an ignored insert is copied whole, with its number and spec. It
            // is parsed even then, so an unclosed spec still fails the call; the other escapes are
            // expanded either way.
            const size_t start = pos - 1;
            unsigned number = 0;
            std::string spec;
            if (!ParseInsert(message, pos, number, spec)) return ERROR_INVALID_PARAMETER;
            if (ignoreInserts) {
                text += message.substr(start, pos - start);
                continue;
            }
            // The argument's text is appended as it is and never scanned for escapes.
            const DWORD error = Insert(number, spec, text);
            if (error != ERROR_SUCCESS) return error;
            continue;
        }
        ++pos;
        switch (escape) {
        case u'n': text += u"\r\n"; break;
        case u'r': text += u"\r"; break;
        case u't': text += u"\t"; break;
        default: text.push_back(escape); break;  // %% %. %! %space and any other
        }
    }
    *output = (width != 0 && width != FORMAT_MESSAGE_MAX_WIDTH_MASK) ? Wrap(text, width) : text;
    return ERROR_SUCCESS;
}

// Breaks each line at the last space that keeps it within `width`; a word
// longer than the width stays whole on a line of its own.
std::u16string MessageFormatter::Wrap(const std::u16string& text, unsigned width)
{
    std::u16string out;
    size_t lineStart = 0;
    while (lineStart <= text.size()) {
        size_t lineEnd = text.find(u"\r\n", lineStart);
        const bool last = lineEnd == std::u16string::npos;
        if (last) lineEnd = text.size();
        std::u16string_view line(text.data() + lineStart, lineEnd - lineStart);
        while (line.size() > width) {
            // The search includes index `width`, so a space right after a full line counts: at
            // width 5, "aa bb cc" breaks at index 5 into "aa bb" and "cc".
            size_t cut = line.rfind(u' ', width);
            if (cut == 0 || cut == std::u16string_view::npos) {
                // No usable space in reach; a leading one would only give an empty line. The break
                // moves to the next space, so "abcdefg hi" at width 5 gives "abcdefg" and "hi".
                cut = line.find(u' ', width);
                if (cut == std::u16string_view::npos) break;
            }
            out += line.substr(0, cut);
            out += u"\r\n";
            line.remove_prefix(cut + 1);
        }
        out += line;
        if (last) break;
        out += u"\r\n";
        lineStart = lineEnd + 2;
    }
    return out;
}

}  // namespace platform
