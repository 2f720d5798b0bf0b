#include "Kernel/BusinessRules/HttpParser/HttpMessage.h"

#include <algorithm>

namespace {
// Header names are ASCII tokens: only A-Z fold.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool equalsNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

HttpMessage::HttpMessage(Kind kind, IFileStore* store) : store_(store), kind_(kind) {}

http_stream& HttpMessage::makeBody()
{
    if (!body) body = std::make_shared<http_stream>(store_);
    return *body;
}

void HttpMessage::addHeader(std::string name, std::string value)
{
    // Most messages have a handful of fields: room for them at once.
    if (headers.empty()) headers.reserve(8);
    headers.push_back({std::move(name), std::move(value)});
}

void HttpMessage::removeHeaders(std::string_view name)
{
    std::erase_if(headers, [&](const HttpHeaderField& field) { return equalsNoCase(field.name, name); });
}

const HttpHeaderField* HttpMessage::findHeader(std::string_view name) const
{
    for (const HttpHeaderField& field : headers) {
        if (equalsNoCase(field.name, name)) return &field;
    }
    return nullptr;
}
