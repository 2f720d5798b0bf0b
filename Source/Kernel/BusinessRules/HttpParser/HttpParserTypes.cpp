/*
 * Holds the reason-phrase and method tables and searches them from top to bottom, handing out
 * pointers to constant rows that callers need not free.
 */
#include "Kernel/BusinessRules/HttpParser/HttpParserTypes.h"

namespace {

// The row with code 0 ends the search in findReason, so new rows belong before it, and looking up
// 0 gives null.
constexpr HttpReasonT kReasons[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {306, "(Unused)"},
    {307, "Temporary Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Request Entity Too Large"},
    {414, "Request-URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Requested Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {0, nullptr},
};

// Each length must match its name, because findMethod compares that many characters. The code of
// HEAD must agree with kMethodHead.
constexpr HttpMethodT kMethods[] = {
    {"HEAD", 4, 1},
    {"GET", 3, 2},
    {"POST", 4, 3},
    {"PUT", 3, 4},
    {"DELETE", 6, 8},
    {"OPTIONS", 7, 13},
    {"TRACE", 5, 14},
};

}  // namespace

const HttpReasonT* findReason(LONG code)
{
    for (const HttpReasonT* row = kReasons; row->code != 0; ++row) {
        if (row->code == code) return row;
    }
    return nullptr;
}

const HttpReasonT& reasonOrInternalError(LONG code)
{
    const HttpReasonT* row = findReason(code);
    // Code 299 has no row and gets that of 500, which must stay in the table because its pointer
    // is used untested.
    return row ? *row : *findReason(500);
}

const HttpMethodT* findMethod(std::string_view line)
{
    for (const HttpMethodT& row : kMethods) {
        // The comparison is case-sensitive and covers the start only: "GET /" and "GETX" both find
        // GET, while "GE" is too short to match.
        if (line.substr(0, row.length) == std::string_view(row.name, row.length)) return &row;
    }
    return nullptr;
}
