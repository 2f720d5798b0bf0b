/*
 * Builds JSON text by appending to one string, and places the commas itself. A stack holds one
 * flag for each open object or array, telling whether it already has an entry, and a further flag
 * marks that a key is waiting for its value. Keys, values and opening brackets consult both before
 * they write. Calls must nest properly, with each End matching its Begin and each key followed
 * directly by its value.
 */
#include "Platform/Ui/Detail/Json.h"

#include <cstdio>

#include "Platform/Base/Strings.h"

namespace platform::ui {
namespace {

void AppendEscaped(std::string& out, std::string_view utf8)
{
    out += '"';
    for (const char c : utf8) {
        // Where char is signed, the bytes of a multi-byte UTF-8 character are negative and would
        // pass the test below 0x20; the cast lets them through unescaped.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (byte < 0x20) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", byte);
                out += escape;
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

}  // namespace

void JsonWriter::Separate()
{
    // The value belongs to the key just written, which already had its comma, so the mark is used
    // up and nothing is added.
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (started_.empty()) return;
    // In an array of 1 and 2, the first value finds false and only sets the flag; the second finds
    // true and writes the comma.
    if (started_.back()) out_ += ',';
    started_.back() = true;
}

JsonWriter& JsonWriter::BeginObject()
{
    Separate();
    out_ += '{';
    started_.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::EndObject()
{
    out_ += '}';
    started_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::BeginArray()
{
    Separate();
    out_ += '[';
    started_.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::EndArray()
{
    out_ += ']';
    started_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::Key(std::string_view name)
{
    Separate();
    AppendEscaped(out_, name);
    out_ += ':';
    afterKey_ = true;
    return *this;
}

JsonWriter& JsonWriter::String(std::u16string_view text)
{
    // Strict UTF-8: a lone surrogate becomes U+FFFD, so that the text is
    // always valid JSON (the ANSI conversion would keep escaped bytes raw).
    std::string utf8;
    utf8.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            AppendUtf8(utf8, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            AppendUtf8(utf8, 0xFFFD);
        } else {
            AppendUtf8(utf8, unit);
        }
    }
    return String(std::string_view(utf8));
}

JsonWriter& JsonWriter::String(std::string_view utf8)
{
    Separate();
    AppendEscaped(out_, utf8);
    return *this;
}

JsonWriter& JsonWriter::Number(int64_t value)
{
    Separate();
    out_ += std::to_string(value);
    return *this;
}

JsonWriter& JsonWriter::Unsigned(uint64_t value)
{
    Separate();
    out_ += std::to_string(value);
    return *this;
}

JsonWriter& JsonWriter::Bool(bool value)
{
    Separate();
    out_ += value ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::Null()
{
    Separate();
    out_ += "null";
    return *this;
}

}  // namespace platform::ui
