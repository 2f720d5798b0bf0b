#include "Kernel/BusinessRules/HttpParser/HttpHeaderCallbacks.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool beginsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && equalsNoCase(text.substr(0, prefix.size()), prefix);
}

struct CallbackRow {
    std::string_view name;
    HttpHeaderCallback callback;
};
constexpr CallbackRow kCallbacks[] = {
    {"Transfer-Encoding", onTransferEncoding},
    {"Range", onRange},
    {"Content-Encoding", onContentEncoding},
};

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
        if (record.transferCoding == "chunked") return 501;
        record.transferCoding = "chunked";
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
    for (const CallbackRow& row : kCallbacks) {
        if (equalsNoCase(name, row.name)) return row.callback;
    }
    return nullptr;
}
