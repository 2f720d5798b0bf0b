// The records of parsed messages: the common part of requests and responses,
// and the two kinds. Header fields are kept in arrival order, repeated fields
// included, so that the regenerated message carries every one of them.
#pragma once

#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>

#include "Kernel/BusinessRules/HttpParser/HttpHeaderList.h"
#include "Kernel/BusinessRules/HttpParser/HttpParserTypes.h"
#include "Kernel/BusinessRules/HttpParser/http_stream.h"

class HttpMessage {
public:
    enum class Kind { request, response };

    HttpMessage(Kind kind, IFileStore* store);
    virtual ~HttpMessage() = default;

    Kind kind() const { return kind_; }
    bool isRequest() const { return kind_ == Kind::request; }

    // Headers.
    void addHeader(std::string_view name, std::string_view value) { headers.add(name, value); }
    void removeHeaders(std::string_view name) { headers.removeNamed(name); }
    // The first field of this name; valid until the fields change.
    std::optional<HttpHeaderField> findHeader(std::string_view name) const;

    // The body's object, made when the first body byte is written (a
    // message without a body has none).
    std::shared_ptr<http_stream> body;
    ULONGLONG bodySize() const { return body ? body->size() : 0; }
    GUID bodyId() const { return body ? body->objectId() : GUID{}; }
    HttpHeaderList headers;
    // The body comes in chunks (else as it is: the only other coding taken).
    bool chunked = false;
    bool complete = false;
    LONG minor = 0;
    LONG major = 1;
    ULONGLONG expectedLength = httpparser::kUnknownLength;
    // A Content-Length field was read (and not overridden by chunked).
    bool lengthAnnounced = false;
    // The continuation of a folded header joins the last field, when stored.
    bool lastHeaderStored = false;
    // The message has no body whatever it announces (HEAD, 1xx, 204, 304).
    bool bodiless = false;
    // The body was cut short (end of the connection, or an error inside it):
    // it is handed out as received and the direction ends after it.
    bool truncated = false;
    // The direction is cut after this message's bytes.
    bool cutAfter = false;
    // Tunnel data after 101: no head, the bytes are relayed as they are.
    bool raw = false;
    // The body was replaced by a page; the parser no longer touches it.
    bool replaced = false;
    // The peer that receives this message speaks HTTP/1.0.
    bool peerHttp10 = false;

    // The body's object, made now (from `memory`) if it is not there yet.
    http_stream& makeBody(std::pmr::memory_resource* memory);

private:
    IFileStore* store_;
    Kind kind_;
};

class HttpRequest : public HttpMessage {
public:
    explicit HttpRequest(IFileStore* store) : HttpMessage(Kind::request, store) {}
    std::string method;  // the token as received
    LONG methodCode = 0;
    std::string requestUri;
};

class HttpResponse : public HttpMessage {
public:
    explicit HttpResponse(IFileStore* store) : HttpMessage(Kind::response, store) {}
    bool statusLineSent = false;
    LONG statusCode = 0;
    std::string reasonPhrase;
    // Index of the request this response answers (interim responses share it).
    size_t requestIndex = 0;
    // It takes its request's place (not an interim response, nor the bytes
    // relayed after 101): once it went out, the request is answered.
    bool final = false;
    // The address of the object, once known (from the request it answers).
    std::string url;
    bool urlKnown = false;
};
