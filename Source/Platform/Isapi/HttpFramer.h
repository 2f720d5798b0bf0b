// Where one HTTP/1.x message ends in a byte stream, and what its head says:
// the proxy relays the bytes of each message as they come and must know
// which of them belong to it. The parsing itself is Boost.Beast's; this class
// buffers what the parser asks to see again (an unfinished head or chunk
// line) and counts the bytes of the message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace webproxy {

struct HttpField {
    std::string name;
    std::string value;
};

class HttpFramer {
public:
    enum class Kind { request, response };

    HttpFramer(Kind kind, size_t headLimit);
    ~HttpFramer();
    HttpFramer(const HttpFramer&) = delete;
    HttpFramer& operator=(const HttpFramer&) = delete;

    // A response to HEAD has no body, whatever its head announces.
    void expectNoBody();

    // Takes bytes of the stream and answers how many of them belong to this
    // message: all of them until it ends, then the bytes up to its end. The
    // rest belongs to what follows. Nothing more is taken once it failed.
    size_t feed(const char* data, size_t size);
    // The stream ended: a body that runs to the end of the stream is complete;
    // any other unfinished message fails.
    void end();

    bool headDone() const { return headDone_; }
    bool done() const { return done_; }
    bool failed() const { return failed_; }
    // The failure as text, for the proxy's own error replies and its log.
    const std::string& failure() const { return failure_; }
    bool headTooLarge() const { return headTooLarge_; }

    // Known once the head is done.
    bool keepAlive() const;
    bool needEof() const;
    bool upgrade() const;
    unsigned version() const { return version_; }  // 10 or 11
    // Requests.
    const std::string& method() const { return method_; }
    const std::string& target() const { return target_; }
    bool methodIs(std::string_view name) const { return method_ == name; }
    // Responses.
    int status() const { return status_; }
    const std::vector<HttpField>& fields() const { return fields_; }
    // The first field of the name (any case), or null.
    const std::string* field(std::string_view name) const;
    std::uint64_t bytes() const { return bytes_; }
    // The length of the head, known once it is done.
    std::uint64_t headBytes() const { return headBytes_; }

    // Beast's parser behind one face for both kinds (defined in the source).
    class Parser;

private:
    size_t putPending();

    std::unique_ptr<Parser> parser_;
    std::string pending_;  // bytes of this message the parser has not taken yet
    std::uint64_t bytes_ = 0;   // fed and found to be this message's
    std::uint64_t taken_ = 0;   // taken by the parser
    std::uint64_t headBytes_ = 0;
    bool headDone_ = false;
    bool done_ = false;
    bool failed_ = false;
    bool headTooLarge_ = false;
    std::string failure_;
    unsigned version_ = 11;
    std::string method_;
    std::string target_;
    int status_ = 0;
    std::vector<HttpField> fields_;
};

bool EqualsNoCase(std::string_view a, std::string_view b);

}  // namespace webproxy
