#include "Kernel/BusinessRules/HttpParser/HttpMessage.h"

HttpMessage::HttpMessage(Kind kind, IFileStore* store) : store_(store), kind_(kind) {}

http_stream& HttpMessage::makeBody()
{
    if (!body) body = std::make_shared<http_stream>(store_);
    return *body;
}

std::optional<HttpHeaderField> HttpMessage::findHeader(std::string_view name) const
{
    for (const HttpHeaderField field : headers) {
        if (equalsNoCase(field.name, name)) return field;
    }
    return std::nullopt;
}
