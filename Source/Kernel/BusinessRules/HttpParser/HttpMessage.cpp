/*
 * Makes a message's body object on first use, from the caller's memory resource, and finds header
 * fields by name without regard to case, the earliest match winning.
 */
#include "Kernel/BusinessRules/HttpParser/HttpMessage.h"

HttpMessage::HttpMessage(Kind kind, IFileStore* store) : store_(store), kind_(kind) {}

http_stream& HttpMessage::makeBody(std::pmr::memory_resource* memory)
{
    if (!body) body = std::allocate_shared<http_stream>(std::pmr::polymorphic_allocator<http_stream>(memory), store_);
    return *body;
}

std::optional<HttpHeaderField> HttpMessage::findHeader(std::string_view name) const
{
    for (const HttpHeaderField field : headers) {
        if (equalsNoCase(field.name, name)) return field;
    }
    return std::nullopt;
}
