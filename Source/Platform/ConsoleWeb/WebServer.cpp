/*
 * Serves HTTP or HTTPS with blocking calls, one thread for accepting and one for each connection.
 * Listen sets up the certificate and socket before it starts the accept thread; each accepted
 * connection then reads requests in a loop, passes them to the handler and writes the answers, or
 * turns into an event stream until that ends. The connection threads are detached, so a count and
 * a condition variable under one lock stand in for joining them. Stop shuts the sockets down and
 * waits for that count to reach zero, after which the object can be destroyed.
 */
#include "Platform/ConsoleWeb/WebServer.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace platform::consoleweb {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// These bound what one request can make the server hold in memory; Serve answers 413 to anything
// larger.
constexpr size_t kHeaderLimit = 16 * 1024;
constexpr size_t kBodyLimit = 256 * 1024;
// A connection that sends or takes nothing for this long is closed.
constexpr int kIdleSeconds = 60;

void SetTimeouts(int fd)
{
    timeval idle{kIdleSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &idle, sizeof idle);
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// "/api/input?token=ab" gives the path "/api/input" and the field token = "ab"; the path itself is
// not decoded. Header names are lowered because HTTP ignores their case and the handler looks them
// up in a map. For a repeated header the last value stays.
WebRequest Convert(const http::request<http::string_body>& message)
{
    WebRequest request;
    request.method = std::string(message.method_string());
    const std::string target(message.target());
    const size_t question = target.find('?');
    request.path = target.substr(0, question);
    if (question != std::string::npos) request.query = ParseFormFields(std::string_view(target).substr(question + 1));
    for (const auto& field : message) request.headers[Lower(std::string(field.name_string()))] = std::string(field.value());
    request.body = message.body();
    return request;
}

// What every answer carries: nothing cached, no framing by other sites, no
// address (with its token) handed on, and only the page's own scripts.
template <class Fields>
void SetCommonHeaders(Fields& fields)
{
    fields.set(http::field::cache_control, "no-store");
    fields.set("X-Content-Type-Options", "nosniff");
    fields.set("X-Frame-Options", "DENY");
    fields.set("Referrer-Policy", "no-referrer");
    fields.set("Content-Security-Policy",
               "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
               "frame-ancestors 'none'; base-uri 'none'; form-action 'none'");
}

}  // namespace

// Holds the sockets and threads behind WebServer. lock_ guards stopping_, active_ and
// connections_, which the accept thread, the connection threads and Stop share.
class WebServer::Impl {
public:
    Impl(const WebServerOptions& options, Handler handler) : options_(options), handler_(std::move(handler)) {}

    // The thread starts as the last step, so a failure before it leaves nothing running and the
    // object can be destroyed without Stop.
    bool Listen(std::string* error)
    {
        boost::system::error_code ec;
        const asio::ip::address address = asio::ip::make_address(options_.address, ec);
        if (ec) return Fail(error, "not an IP address: " + options_.address);
        // A certificate file is what turns TLS on; without one tls_ stays null and connections are
        // plain HTTP.
        if (!options_.certificateFile.empty()) {
            tls_ = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
            tls_->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                              asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                              asio::ssl::context::no_tlsv1_1 | asio::ssl::context::single_dh_use);
            tls_->use_certificate_chain_file(options_.certificateFile, ec);
            if (ec) return Fail(error, "certificate " + options_.certificateFile + ": " + ec.message());
            tls_->use_private_key_file(options_.keyFile, asio::ssl::context::pem, ec);
            if (ec) return Fail(error, "key " + options_.keyFile + ": " + ec.message());
        }
        // Each step runs only if the one before it succeeded, so ec keeps the first failure. The
        // address reuse option has to be set before bind, and lets a restarted server take its
        // port back while old connections linger in TIME_WAIT.
        const tcp::endpoint endpoint(address, options_.port);
        acceptor_.open(endpoint.protocol(), ec);
        if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec) acceptor_.bind(endpoint, ec);
        if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
        if (ec) return Fail(error, "cannot listen on " + options_.address + ":" + std::to_string(options_.port) + ": " + ec.message());
        // Read back from the socket, because port 0 in the options makes the kernel choose one.
        port_ = acceptor_.local_endpoint().port();
        acceptThread_ = std::thread([this] { AcceptLoop(); });
        return true;
    }

    // Only the first call does the work; a later one returns at once. The flag and the shutdowns
    // share one hold of the lock, so a connection accepted meanwhile is either already in the list
    // and shut down here, or sees the flag in AcceptLoop and is dropped.
    void Stop()
    {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (stopping_) return;
            stopping_ = true;
            // Shutting the sockets down wakes the threads blocked on them.
            ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
            for (const int fd : connections_) ::shutdown(fd, SHUT_RDWR);
        }
        // The accept thread is joined first: once it is gone no connection can be added, so
        // active_ can only fall. The lock must be free by now, since AcceptLoop and the ending
        // connections take it.
        if (acceptThread_.joinable()) acceptThread_.join();
        std::unique_lock<std::mutex> lock(lock_);
        ended_.wait(lock, [this] { return active_ == 0; });
        boost::system::error_code ignored;
        acceptor_.close(ignored);
    }

    uint16_t Port() const { return port_; }
    bool Tls() const { return tls_ != nullptr; }

private:
    static bool Fail(std::string* error, std::string reason)
    {
        if (error) *error = std::move(reason);
        return false;
    }

    void AcceptLoop()
    {
        for (;;) {
            tcp::socket socket(io_);
            boost::system::error_code ec;
            acceptor_.accept(socket, ec);
            // Taken after accept returns, so Stop is never kept waiting by a blocked accept. It
            // stays held until the connection is listed, counted and its thread started.
            std::lock_guard<std::mutex> guard(lock_);
            if (stopping_) return;
            if (ec) continue;
            if (active_ >= options_.maxConnections) continue;  // closed as it goes
            const int fd = socket.native_handle();
            SetTimeouts(fd);
            connections_.insert(fd);
            ++active_;
            // Every object of the io_context (even a moved-from socket) is
            // gone before the connection counts as ended: Stop waits for that
            // count and then destroys the context. Its descriptor leaves the
            // list while it is still open, so that a new connection given the
            // same number stays in it.
            std::thread([this, fd, connection = std::make_unique<tcp::socket>(std::move(socket))]() mutable {
                Connection(*connection);
                Forget(fd);
                connection.reset();
                Ended();
            }).detach();
        }
    }

    void Connection(tcp::socket& socket)
    {
        if (tls_) {
            // Over the connection's own socket, which its thread closes.
            asio::ssl::stream<tcp::socket&> stream(socket, *tls_);
            boost::system::error_code ec;
            // A failed handshake ends the connection without an HTTP answer, as there is no
            // encrypted stream to send one over.
            stream.handshake(asio::ssl::stream_base::server, ec);
            if (!ec) {
                Serve(stream);
                stream.shutdown(ec);
            }
            return;
        }
        Serve(socket);
        boost::system::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
    }

    void Forget(int fd)
    {
        std::lock_guard<std::mutex> guard(lock_);
        connections_.erase(fd);
    }

    // Notifying under the lock keeps ended_ alive for the call: Stop cannot come back from its
    // wait, and so let the object be destroyed, until the lock is released.
    void Ended()
    {
        std::lock_guard<std::mutex> guard(lock_);
        --active_;
        ended_.notify_all();
    }

    template <class Stream>
    void Serve(Stream& stream)
    {
        // The buffer outlives each request because a read may take in the start of the next one.
        // The parser is new each time, since it holds a single message.
        beast::flat_buffer buffer;
        for (;;) {
            http::request_parser<http::string_body> parser;
            parser.header_limit(kHeaderLimit);
            parser.body_limit(kBodyLimit);
            boost::system::error_code ec;
            http::read(stream, buffer, parser, ec);
            if (ec == http::error::body_limit || ec == http::error::header_limit) {
                WriteAnswer(stream, WebResponse::Text(413, "too large\n"), false);
                return;
            }
            if (ec) return;
            const http::request<http::string_body>& message = parser.get();
            // Runs on the connection's thread, so the handler must cope with calls from several
            // threads at once.
            WebResponse response = handler_(Convert(message));
            // A stream has no length of its own and ends when the connection closes, so no further
            // request can follow it here.
            if (response.events) {
                StreamEvents(stream, response);
                return;
            }
            if (!WriteAnswer(stream, response, message.keep_alive()) || !message.keep_alive()) return;
        }
    }

    template <class Stream>
    bool WriteAnswer(Stream& stream, const WebResponse& response, bool keepAlive)
    {
        // The 11 is HTTP/1.1. prepare_payload must come after the body is set, as it derives the
        // Content-Length that tells the client where this answer ends on a kept connection.
        http::response<http::string_body> answer{static_cast<http::status>(response.status), 11};
        answer.set(http::field::server, "platform console");
        answer.set(http::field::content_type, response.contentType);
        SetCommonHeaders(answer);
        answer.keep_alive(keepAlive);
        answer.body() = response.body;
        answer.prepare_payload();
        boost::system::error_code ec;
        http::write(stream, answer, ec);
        return !ec;
    }

    // Sends only the head and then hands control to the handler's function. The status, type and
    // body of the handler's response are not used for a stream.
    template <class Stream>
    void StreamEvents(Stream& stream, const WebResponse& response)
    {
        http::response<http::empty_body> head{http::status::ok, 11};
        head.set(http::field::content_type, "text/event-stream");
        SetCommonHeaders(head);
        head.keep_alive(false);
        http::response_serializer<http::empty_body> serializer(head);
        boost::system::error_code ec;
        http::write_header(stream, serializer, ec);
        if (ec) return;
        // Returning false tells the handler's function to finish, either because Stop has begun or
        // because the write failed. The lock covers only the flag, so a slow peer doesn't hold up
        // the other connections.
        response.events([&](const std::string& data) {
            {
                std::lock_guard<std::mutex> guard(lock_);
                if (stopping_) return false;
            }
            boost::system::error_code error;
            asio::write(stream, asio::buffer(data), error);
            return !error;
        });
    }

    WebServerOptions options_;
    Handler handler_;
    asio::io_context io_;
    // Declared after io_ and so destroyed before it, as the acceptor needs its context until the
    // end.
    tcp::acceptor acceptor_{io_};
    std::unique_ptr<asio::ssl::context> tls_;
    uint16_t port_ = 0;
    std::thread acceptThread_;
    std::mutex lock_;
    std::condition_variable ended_;
    bool stopping_ = false;
    size_t active_ = 0;
    std::set<int> connections_;
};

// Returns null with the reason when the address, certificate, key or port can't be used. A server
// that is returned is already accepting connections.
std::unique_ptr<WebServer> WebServer::Start(const WebServerOptions& options, Handler handler, std::string* error)
{
    auto impl = std::make_unique<Impl>(options, std::move(handler));
    if (!impl->Listen(error)) return nullptr;
    return std::unique_ptr<WebServer>(new WebServer(std::move(impl)));
}

WebServer::WebServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Stopping here makes sure no thread still uses the implementation when it is freed, even if
// nobody called Stop.
WebServer::~WebServer() { Stop(); }

uint16_t WebServer::Port() const { return impl_->Port(); }
bool WebServer::Tls() const { return impl_->Tls(); }
void WebServer::Stop() { impl_->Stop(); }

}  // namespace platform::consoleweb
