/*
 * Finds the end of one HTTP message by running Beast's parser over the bytes as they arrive.
 * feed() appends them to pending_, putPending() offers that buffer to the parser until it wants
 * more, finishes or fails, and whatever was not taken waits for the next feed(). The parser's
 * callbacks write the request line, status and fields straight into the framer's members, while
 * body bytes are only counted. end() tells the parser that the stream is over, which completes a
 * body without a stated length. A framer serves a single message: once done or failed, it takes
 * nothing more.
 */
#include "Platform/Isapi/HttpFramer.h"

// Beast's optional content length trips GCC's flow analysis under the
// sanitizers; the warning is about the library's code, not ours.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#pragma GCC diagnostic pop

#include <cctype>
#include <limits>

namespace webproxy {

namespace http = boost::beast::http;
using boost::beast::error_code;
using boost::beast::string_view;

// The sizes are compared first, so the loop can index both views. The casts matter because tolower
// is undefined for a negative char.
bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

namespace {
// Copies the text, since the parser's views point into pending_, which feed() erases afterwards.
std::string Text(string_view view) { return std::string(view.data(), view.size()); }
}  // namespace

// Both kinds share one class: Beast's parser is a template on the kind.
class HttpFramer::Parser {
public:
    virtual ~Parser() = default;
    virtual size_t put(const char* data, size_t size, error_code& ec) = 0;
    virtual void putEof(error_code& ec) = 0;
    virtual bool isDone() const = 0;
    virtual bool isHeaderDone() const = 0;
    virtual bool keepAlive() const = 0;
    virtual bool needEof() const = 0;
    virtual bool upgrade() const = 0;
    virtual void skip() = 0;
};

namespace {

// Turns Beast's callbacks into writes to the framer's members, which it holds by reference; the
// framer must therefore stay where it is, and it can be neither copied nor moved.
template <bool isRequest>
class BeastParser final : public HttpFramer::Parser, private http::basic_parser<isRequest> {
    using Base = http::basic_parser<isRequest>;

public:
    BeastParser(HttpFramer& owner, size_t headLimit, std::string& method, std::string& target, int& status,
                unsigned& version, std::vector<HttpField>& fields)
        : method_(method), target_(target), status_(status), version_(version), fields_(fields)
    {
        (void)owner;
        Base::header_limit(static_cast<std::uint32_t>(headLimit));
        // Beast limits body sizes by default. The body is not stored here, so its length costs no
        // memory and needs no bound.
        Base::body_limit(std::numeric_limits<std::uint64_t>::max());
        // Not eager: the parser stops at the end of the head, which tells
        // where the head ends; the caller's loop takes the body.
        Base::eager(false);
    }

    size_t put(const char* data, size_t size, error_code& ec) override
    {
        return Base::put(boost::asio::const_buffer(data, size), ec);
    }
    void putEof(error_code& ec) override { Base::put_eof(ec); }
    bool isDone() const override { return Base::is_done(); }
    bool isHeaderDone() const override { return Base::is_header_done(); }
    bool keepAlive() const override { return Base::keep_alive(); }
    bool needEof() const override { return Base::need_eof(); }
    bool upgrade() const override { return Base::upgrade(); }
    void skip() override { Base::skip(true); }

private:
    void on_request_impl(http::verb, string_view method, string_view target, int version, error_code&) override
    {
        method_ = Text(method);
        target_ = Text(target);
        version_ = static_cast<unsigned>(version);
    }
    void on_response_impl(int code, string_view, int version, error_code&) override
    {
        status_ = code;
        version_ = static_cast<unsigned>(version);
    }
    void on_field_impl(http::field, string_view name, string_view value, error_code&) override
    {
        fields_.push_back({Text(name), Text(value)});
    }
    void on_header_impl(error_code&) override {}
    void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
    // Answering the full size tells Beast that the whole piece was consumed. The bytes are dropped
    // here, and the caller still has them in its own buffer.
    size_t on_body_impl(string_view body, error_code&) override { return body.size(); }
    void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
    size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code&) override { return body.size(); }
    void on_finish_impl(error_code&) override {}

    std::string& method_;
    std::string& target_;
    int& status_;
    unsigned& version_;
    std::vector<HttpField>& fields_;
};

}  // namespace

HttpFramer::HttpFramer(Kind kind, size_t headLimit)
{
    // Built in the constructor's body, when the members it refers to already exist, although
    // parser_ is declared before them.
    if (kind == Kind::request)
        parser_ = std::make_unique<BeastParser<true>>(*this, headLimit, method_, target_, status_, version_, fields_);
    else
        parser_ = std::make_unique<BeastParser<false>>(*this, headLimit, method_, target_, status_, version_, fields_);
}

// Defined here because unique_ptr needs the complete Parser type to delete it, and the header only
// declares it.
HttpFramer::~HttpFramer() = default;

// Has to come before the first feed(): Beast accepts this setting only while it has seen no bytes.
void HttpFramer::expectNoBody() { parser_->skip(); }

// Offers pending_ to the parser and returns how many of its bytes were taken; the caller removes
// them. Several rounds are needed because one put() may stop at the end of the head with body
// bytes still waiting.
size_t HttpFramer::putPending()
{
    error_code ec;
    size_t taken = 0;
    while (taken < pending_.size() && !parser_->isDone()) {
        const size_t n = parser_->put(pending_.data() + taken, pending_.size() - taken, ec);
        taken += n;
        if (!headDone_ && parser_->isHeaderDone()) {
            headDone_ = true;
            // taken_ still holds only what earlier calls took, so the sum counts from the first
            // byte of the message.
            headBytes_ = taken_ + taken;
        }
        // Not a failure: an unfinished head or chunk line stays in pending_ and is offered again
        // with the bytes that follow.
        if (ec == http::error::need_more) break;
        if (ec) {
            failed_ = true;
            headTooLarge_ = ec == http::error::header_limit;
            failure_ = ec.message();
            break;
        }
        // Without progress the same bytes would be offered for ever.
        if (n == 0) break;
    }
    done_ = parser_->isDone();
    taken_ += taken;
    return taken;
}

// Until the message ends, all the bytes are claimed, even those that still wait in pending_. A
// call whose bytes make the parser fail also answers the full size, so callers must look at
// failed() as well.
size_t HttpFramer::feed(const char* data, size_t size)
{
    if (failed_ || done_ || size == 0) return 0;
    const size_t before = pending_.size();
    pending_.append(data, size);
    const size_t taken = putPending();
    // Bytes that waited from earlier calls were counted then, so they are subtracted. With 10
    // waiting, 50 fed and the end after 30, taken is 30 and the answer is 20; the other 30 fed
    // bytes are left to the caller.
    if (done_) {
        // Bytes after the end were never taken: they are not this message's.
        const size_t mine = taken > before ? taken - before : 0;
        pending_.clear();
        bytes_ += mine;
        return mine;
    }
    pending_.erase(0, taken);
    bytes_ += size;
    return size;
}

// Does nothing after an end or a failure. Otherwise the parser decides: a body that runs to the
// end of the stream is complete, while one cut short of its announced length gives an error.
void HttpFramer::end()
{
    if (failed_ || done_) return;
    if (!headDone_) {
        failed_ = true;
        failure_ = "the stream ended inside the head";
        return;
    }
    error_code ec;
    parser_->putEof(ec);
    if (ec) {
        failed_ = true;
        failure_ = ec.message();
        return;
    }
    done_ = parser_->isDone();
}

// These three answer false until the head is done, because Beast's own functions require a parsed
// head.
bool HttpFramer::keepAlive() const { return headDone_ && parser_->keepAlive(); }
bool HttpFramer::needEof() const { return headDone_ && parser_->needEof(); }
bool HttpFramer::upgrade() const { return headDone_ && parser_->upgrade(); }

// The pointer leads into fields_, so it holds only while no further field is added and the framer
// lives.
const std::string* HttpFramer::field(std::string_view name) const
{
    for (const HttpField& f : fields_)
        if (EqualsNoCase(f.name, name)) return &f.value;
    return nullptr;
}

}  // namespace webproxy
