#include "Kernel/BusinessRules/HttpParser/HttpHeaderCallbacks.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool beginsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && equalsNoCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace

LONG onTransferEncoding(HttpMessage& record, std::string_view value)
{
    bool blank = false;
    bool other = false;
    for (char c : value) (isBlank(c) ? blank : other) = true;
    // A list of codings, or a coding with blanks around it.
    if (blank && other) return 501;
    if (beginsWithNoCase(value, "identity")) return 0;
    if (beginsWithNoCase(value, "chunked")) {
        // A second field naming chunked again makes a list of codings.
        if (record.chunked) return 501;
        record.chunked = true;
        // The chunks delimit the body; a length given before no longer counts.
        record.expectedLength = httpparser::kUnknownLength;
        record.lengthAnnounced = false;
        return 0;
    }
    return 500;
}

LONG onRange(HttpMessage&, std::string_view)
{
    // Partial content cannot be scanned.
    return 416;
}

LONG onContentEncoding(HttpMessage&, std::string_view)
{
    // The body is kept as coded.
    return 0;
}

HttpHeaderCallback findHeaderCallback(std::string_view name)
{
    // Every field is looked up: its length alone rules out the others.
    switch (name.size()) {
    case 17: return equalsNoCase(name, "Transfer-Encoding") ? onTransferEncoding : nullptr;
    case 5: return equalsNoCase(name, "Range") ? onRange : nullptr;
    case 16: return equalsNoCase(name, "Content-Encoding") ? onContentEncoding : nullptr;
    default: return nullptr;
    }
}
