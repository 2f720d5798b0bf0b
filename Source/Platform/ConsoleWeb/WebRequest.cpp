/*
 * Decodes form-encoded text, from a query or a posted body, into a map of fields, and builds plain
 * text answers. Pairs are split before they are decoded, so an encoded "&" or "=" stays part of
 * its name or value.
 */
#include "Platform/ConsoleWeb/WebRequest.h"

namespace platform::consoleweb {
namespace {

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// '+' is a space and %XX a byte; a '%' without two hex digits stays as it is.
std::string Decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
            out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

WebResponse WebResponse::Text(int status, std::string text)
{
    WebResponse response;
    response.status = status;
    response.body = std::move(text);
    return response;
}

// "a=1&&b&a=2" gives a = "2" and b = "": empty pairs are skipped, a name without "=" gets an empty
// value, and the last of several equal names wins.
std::map<std::string, std::string> ParseFormFields(std::string_view text)
{
    std::map<std::string, std::string> fields;
    while (!text.empty()) {
        const size_t end = text.find('&');
        const std::string_view pair = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (pair.empty()) continue;
        const size_t equals = pair.find('=');
        fields[Decode(pair.substr(0, equals))] =
            equals == std::string_view::npos ? std::string() : Decode(pair.substr(equals + 1));
    }
    return fields;
}

}  // namespace platform::consoleweb
