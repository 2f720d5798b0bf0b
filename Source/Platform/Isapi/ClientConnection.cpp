/*
 * Serves one client connection of a forward HTTP proxy. serve() reads a request head, then
 * serveRequest() refuses it, tunnels it, lets a filter answer it or hands it to an Exchange, and
 * the Next that comes back says whether to keep, close or reset the connection. An Exchange sends
 * the request to the origin server, runs the reply through a framer and passes it on to the
 * filters or the sink. Successive requests share the kept origin socket and in_, the client bytes
 * read past the current request. The last Next decides how the destructor ends the socket.
 */
#include "Platform/Isapi/ClientConnection.h"

#include <poll.h>

#include <array>
#include <chrono>
#include <vector>

namespace webproxy {

namespace {

// 64 KiB, or 65536 bytes. Buffers of this size live on the stack, and run() with takeClientBytes()
// called from it holds two at once, 128 KiB, so the serving thread needs a stack with room for
// them.
constexpr size_t kReadSize = 64u << 10;
constexpr int kLingerMs = 2000;  // the longest a closing connection waits for the client to finish

// Header fields that concern one connection only: the proxy never forwards
// them (and never forwards the client's credentials for the proxy itself).
bool HopByHop(const std::string& name)
{
    // Host is listed because OriginHead() writes its own from the URL, and copying the client's
    // would send two. Transfer-Encoding is absent because body bytes are relayed with their
    // framing unchanged, so the server needs that field to read them.
    static const char* const kNames[] = {"Connection", "Proxy-Connection", "Keep-Alive", "TE",
                                         "Upgrade",    "Proxy-Authorization", "Host"};
    for (const char* n : kNames)
        if (EqualsNoCase(name, n)) return true;
    return false;
}

// The field names a Connection (or Proxy-Connection) field lists.
std::vector<std::string> ConnectionTokens(const HttpFramer& request)
{
    std::vector<std::string> tokens;
    for (const HttpField& f : request.fields()) {
        if (!EqualsNoCase(f.name, "Connection") && !EqualsNoCase(f.name, "Proxy-Connection")) continue;
        size_t start = 0;
        // Splits at commas and trims blanks: "close, X-Trace" (14 characters) gives "close" from 0
        // to 5, then "X-Trace" from 6 to 14, and start becomes 15, which ends the loop. Empty
        // items, as in "a,,b", are skipped.
        while (start <= f.value.size()) {
            size_t comma = f.value.find(',', start);
            if (comma == std::string::npos) comma = f.value.size();
            std::string token = f.value.substr(start, comma - start);
            const size_t first = token.find_first_not_of(" \t");
            const size_t last = token.find_last_not_of(" \t");
            if (first != std::string::npos) tokens.push_back(token.substr(first, last - first + 1));
            start = comma + 1;
        }
    }
    return tokens;
}

// The request as the origin server gets it: the origin form of the target,
// the URL's authority as Host, the end-to-end fields as they came.
std::string OriginHead(const HttpFramer& request, const AbsoluteUrl& url)
{
    // version() counts in tenths, so 10 is HTTP/1.0 and any other value is sent as 1.1.
    std::string head = request.method() + " " + url.originForm + (request.version() == 10 ? " HTTP/1.0\r\n" : " HTTP/1.1\r\n");
    head += "Host: " + url.hostHeader + "\r\n";
    const std::vector<std::string> listed = ConnectionTokens(request);
    for (const HttpField& f : request.fields()) {
        if (HopByHop(f.name)) continue;
        bool drop = false;
        // A field named by the client's Connection field is meant for the proxy alone, so with
        // "Connection: X-Trace" an X-Trace field is left out as well.
        for (const std::string& token : listed) drop = drop || EqualsNoCase(token, f.name);
        if (!drop) head += f.name + ": " + f.value + "\r\n";
    }
    head += "\r\n";
    return head;
}

// Builds a complete reply in one string. Content-Length counts the newline added to the text, so a
// text of 20 characters announces 21. Connection: close matches the callers, which end the
// connection after sending it.
std::string Page(int status, const std::string& reason, const std::string& text)
{
    const std::string body = text + "\n";
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// Tells a response that another one will follow: 100 or 103 gives true, 200 gives false. 101 is
// left out because it is the final answer to its request. done() is required, so ask only after
// the head has been fed.
bool Interim(const HttpFramer& response)
{
    return response.done() && response.status() >= 100 && response.status() < 200 && response.status() != 101;
}

}  // namespace

// One request fetched from its origin server, from the first byte sent to
// the server to the end-of-request notification.
class ClientConnection::Exchange {
public:
    // Keeps references to the framer and the URL, so both must outlive the exchange. The body
    // holds only the part that arrived with the head; if that was all of it, requestDone_ starts
    // true and the client is not read during the exchange.
    Exchange(ClientConnection& owner, HttpFramer& request, const AbsoluteUrl& url, std::string body)
        : c_(owner), request_(request), url_(url), body_(std::move(body)),
          requestDone_(request.done())
    {
    }

    Next run();

private:
    bool openOrigin(DWORD* error);
    bool sendToOrigin(const std::string& bytes);
    // Bytes of the response (the origin's or the proxy's own), to the
    // filters or straight to the client. False when the request stops here.
    bool relay(const char* data, size_t size);
    bool takeResponseBytes(const char* data, size_t size);
    bool takeClientBytes();
    Next finish();
    void generated(int status, const std::string& reason, const std::string& text);

    ClientConnection& c_;
    HttpFramer& request_;
    const AbsoluteUrl& url_;
    std::string body_;
    bool requestDone_;
    std::unique_ptr<HttpFramer> response_;
    std::string held_;  // the response's head until it is whole
    // Set just before the final head is relayed. From then on an error page can no longer take the
    // response's place, so a failure can only cut it short.
    bool finalStarted_ = false;
    bool generating_ = false;  // the proxy's own answer is being relayed
    bool stopped_ = false;       // a filter ended the request; the rest is not relayed
    bool originSpoiled_ = false;  // the origin connection cannot serve another request
    // Closes the client connection after this response even when the client asked to keep it.
    bool closeAfter_ = false;
    // Stays at proceed until a filter or a failed write ends the relay; finish() turns it into the
    // Next value.
    FilterOutcome outcome_ = FilterOutcome::proceed;
};

bool ClientConnection::Exchange::openOrigin(DWORD* error)
{
    const std::string key = url_.authority.host + ":" + url_.authority.port;
    // The kept socket is reused only for the same host and port and only if it has not broken
    // while idle. Otherwise it is closed first, so bytes of an earlier server cannot be read as
    // this one's answer.
    if (c_.origin_.valid() && c_.originKey_ == key && !c_.origin_.idleConnectionBroken()) return true;
    c_.origin_.close();
    *error = c_.origin_.connectTo(url_.authority.host, url_.authority.port, c_.options_.connectTimeoutMs);
    if (*error != 0) return false;
    // The key is stored only after connecting succeeded, so that it names the server origin_ is
    // really connected to.
    c_.originKey_ = key;
    return true;
}

bool ClientConnection::Exchange::sendToOrigin(const std::string& bytes)
{
    return c_.origin_.writeAll(bytes.data(), bytes.size(), c_.options_.ioTimeoutMs) == 0;
}

// Puts the proxy's own page in place of the server's answer. It goes through a new framer and
// takeResponseBytes(), so filters see it like any other response. Call it only while finalStarted_
// is false, or the page would land in the middle of a response already under way.
void ClientConnection::Exchange::generated(int status, const std::string& reason, const std::string& text)
{
    c_.log_.write(c_.peer_ + " " + request_.method() + " " + request_.target() + ": " + std::to_string(status) + " " + text);
    response_ = std::make_unique<HttpFramer>(HttpFramer::Kind::response, c_.options_.responseHeadLimit);
    held_.clear();
    const std::string page = Page(status, reason, text);
    // takeResponseBytes() calls this method when framing fails; the flag stops the two from
    // calling each other without end if the page itself were rejected.
    generating_ = true;
    takeResponseBytes(page.data(), page.size());
    generating_ = false;
    originSpoiled_ = true;
    closeAfter_ = true;
}

bool ClientConnection::Exchange::relay(const char* data, size_t size)
{
    if (size == 0) return true;
    FilterOutcome outcome = FilterOutcome::proceed;
    // sendRawData() writes what the filters leave to the sink by itself, so the block must not be
    // written here a second time.
    if (c_.session_.anyWants(SF_NOTIFY_SEND_RAW_DATA)) {
        outcome = c_.session_.sendRawData(data, size);
    } else if (c_.sink_.write(data, size) != 0) {
        outcome = FilterOutcome::clientLost;
    }
    if (outcome == FilterOutcome::proceed) return true;
    outcome_ = outcome;
    stopped_ = true;
    originSpoiled_ = true;
    return false;
}

// Cuts the server's bytes into head, body and surplus with the framer. True means that more of the
// response is expected; false ends the loop in run(), whether the response is whole, broken,
// stopped by a filter or without a client to take it. finish() tells these cases apart by the
// flags and the sink.
bool ClientConnection::Exchange::takeResponseBytes(const char* data, size_t size)
{
    while (size > 0) {
        const bool hadHead = response_->headDone();
        const size_t mine = response_->feed(data, size);
        if (response_->failed()) {
            c_.log_.write(c_.peer_ + " " + request_.target() + ": bad response from the server: " + response_->failure());
            originSpoiled_ = true;
            closeAfter_ = true;
            // Before its head was whole nothing of it went on: the client
            // gets the proxy's own answer. A body whose framing broke is cut.
            if (!finalStarted_ && !generating_) generated(502, "Bad Gateway", "The server's answer could not be read.");
            return false;
        }
        if (!hadHead) {
            // The head is held until it is whole, so that an interim
            // response is told from the real one before anyone sees it.
            held_.append(data, mine);
            data += mine;
            size -= mine;
            if (!response_->headDone()) continue;
            std::string head;
            head.swap(held_);
            if (Interim(*response_)) {
                // 100 Continue and friends go straight to the client.
                if (c_.sink_.write(head.data(), head.size()) != 0) {
                    outcome_ = FilterOutcome::clientLost;
                    return false;
                }
                // The framer has finished with the interim response, so the real one needs a new
                // framer. The HEAD setting has to be repeated on it, and any bytes left in the
                // block go round the loop again.
                response_ = std::make_unique<HttpFramer>(HttpFramer::Kind::response, c_.options_.responseHeadLimit);
                if (request_.methodIs("HEAD")) response_->expectNoBody();
                continue;
            }
            finalStarted_ = true;
            if (!relay(head.data(), head.size())) return false;
        } else {
            if (!relay(data, mine)) return false;
            data += mine;
            size -= mine;
        }
        if (response_->done()) {
            if (size > 0) originSpoiled_ = true;  // bytes after the response: nothing asked for them
            return false;
        }
    }
    return true;
}

// Moves one block of request body from client to server. The framer marks where this request ends:
// if 1000 bytes arrive and 600 belong to it, 600 are sent on and 400 wait in in_ for the next
// request. False also covers a failed send, and run() then aborts.
bool ClientConnection::Exchange::takeClientBytes()
{
    std::array<char, kReadSize> buffer;
    size_t got = 0;
    if (c_.client_.readSome(buffer.data(), buffer.size(), &got, 0) != 0 || got == 0) return false;
    const size_t mine = request_.feed(buffer.data(), got);
    if (request_.failed()) return false;
    c_.in_.append(buffer.data() + mine, got - mine);
    requestDone_ = request_.done();
    return sendToOrigin(std::string(buffer.data(), mine));
}

ClientConnection::Next ClientConnection::Exchange::run()
{
    response_ = std::make_unique<HttpFramer>(HttpFramer::Kind::response, c_.options_.responseHeadLimit);
    // A reply to HEAD may announce a Content-Length but carries no body. Without this the framer
    // would wait for those bytes until the poll timed out.
    if (request_.methodIs("HEAD")) response_->expectNoBody();

    DWORD error = 0;
    if (!openOrigin(&error)) {
        generated(502, "Bad Gateway", "The proxy could not connect to " + url_.authority.host + ":" + url_.authority.port + " (socket error " + std::to_string(error) + ").");
        return finish();
    }
    const std::string head = OriginHead(request_, url_);
    // The head and the body bytes already read go out in one write. Later body bytes are not kept,
    // so a retry is possible only here, before the loop has read more from the client.
    if (!sendToOrigin(head + body_)) {
        // A kept connection the server has just closed: one fresh try.
        c_.origin_.close();
        if (!openOrigin(&error) || !sendToOrigin(head + body_)) {
            generated(502, "Bad Gateway", "The proxy could not send the request to " + url_.authority.host + ".");
            return finish();
        }
    }

    std::array<char, kReadSize> buffer;
    bool responding = true;
    while (responding) {
        // Rebuilt on each pass because finalStarted_ and requestDone_ may have changed. When only
        // the first entry is polled, the client's revents keep their initial 0.
        pollfd fds[2] = {{c_.origin_.fd(), POLLIN, 0}, {c_.client_.fd(), POLLIN, 0}};
        // The client's further bytes are the request body; once the final
        // response began, the request is not read on (the connection closes).
        const bool readClient = !requestDone_ && !finalStarted_;
        // The timeout limits one silent wait, not the whole exchange: a slow response may take
        // longer in total as long as bytes keep coming.
        const int ready = ::poll(fds, readClient ? 2 : 1, c_.options_.ioTimeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            c_.log_.write(c_.peer_ + " " + request_.target() + ": the server did not answer in time");
            if (!finalStarted_) generated(504, "Gateway Timeout", "The server did not answer in time.");
            originSpoiled_ = true;
            closeAfter_ = true;
            break;
        }
        // poll() reports POLLHUP and POLLERR without being asked. They are treated as readable so
        // that the read itself brings out the end or the error.
        if (readClient && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            if (!takeClientBytes()) {
                // The client went away or sent a body the proxy cannot
                // follow: nothing more can be done for it.
                c_.origin_.close();
                return Next::abort;
            }
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            size_t got = 0;
            const DWORD readError = c_.origin_.readSome(buffer.data(), buffer.size(), &got, 0);
            if (readError != 0 || got == 0) {
                originSpoiled_ = true;
                // Tells the framer that the stream has ended. A body that runs to the end of the
                // connection is complete at this point, while one with an announced length may
                // still be short, which the done() test below finds out.
                response_->end();
                if (!finalStarted_) {
                    generated(502, "Bad Gateway", "The server closed the connection without an answer.");
                } else if (!response_->done()) {
                    c_.log_.write(c_.peer_ + " " + request_.target() + ": the server ended the response early");
                    closeAfter_ = true;
                }
                break;
            }
            responding = takeResponseBytes(buffer.data(), got);
        }
    }
    return finish();
}

// Every path through run() ends here except a failed takeClientBytes(). The end-of-request
// notification goes out before the connection's fate is settled, because a filter may still write
// to the client or change the outcome.
ClientConnection::Next ClientConnection::Exchange::finish()
{
    if (outcome_ == FilterOutcome::clientLost) return Next::abort;
    if (outcome_ == FilterOutcome::error) return c_.fail();
    if (c_.session_.anyWants(SF_NOTIFY_END_OF_REQUEST)) {
        const FilterOutcome end = c_.session_.endOfRequest();
        if (end == FilterOutcome::clientLost) return Next::abort;
        if (end == FilterOutcome::error) return c_.fail();
        if (end != FilterOutcome::proceed) outcome_ = end;
    }
    // The server connection is kept only when both messages ended exactly where their framing
    // says. With part of the request unsent, the server would take the next request's head for the
    // missing body.
    if (!requestDone_ || !response_->done() || !response_->keepAlive() || response_->needEof()) originSpoiled_ = true;
    if (originSpoiled_) c_.origin_.close();
    // A response cut after part of it went out: the client must see an
    // error, not a short file.
    if (c_.sink_.sent() > 0 && !c_.sink_.complete()) return Next::abort;
    // Nothing at all reached the client, for example because the filters swallowed every block, so
    // it gets the 500 page instead of silence.
    if (c_.sink_.sent() == 0) return c_.fail();
    // Every condition must hold. A filter answering finishedKeepConn does not prevent keeping the
    // connection, while finished does.
    const bool keep = outcome_ != FilterOutcome::finished && !closeAfter_ && requestDone_ && request_.keepAlive() &&
                      !c_.sink_.mustClose();
    if (keep) return Next::keep;
    return Next::close;
}

// The order of the members matters: peer_ asks client_ for its address, sink_ refers to client_,
// and session_ refers to sink_. They are destroyed in reverse, so the session can still reach the
// sink while it ends. The options, log and filters must outlive the connection.
ClientConnection::ClientConnection(ProxySocket client, const FilterSet& filters, const ProxyOptions& options,
                                   ProxyLog& log)
    : client_(std::move(client)), options_(options), log_(log), peer_(client_.peerAddress()),
      sink_(client_, options.ioTimeoutMs), session_(filters, sink_, peer_)
{
}

ClientConnection::~ClientConnection()
{
    if (abortOnClose_) {
        client_.abort();
        return;
    }
    // A client may still be sending (a request body the server answered
    // early): closing with its bytes unread would reset the connection and
    // could lose the answer. End our side, let the client finish, then close.
    client_.shutdownWrite();
    // One deadline covers the whole wait. Each read gets only the time left, so a client that
    // keeps trickling bytes cannot hold the thread beyond kLingerMs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLingerMs);
    std::array<char, kReadSize> buffer;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        size_t got = 0;
        if (left.count() <= 0 || client_.readSome(buffer.data(), buffer.size(), &got, static_cast<int>(left.count())) != 0 ||
            got == 0)
            break;
    }
}

// True means that the head is whole or that the framer rejected it, so the caller must check
// failed() before using the request.
bool ClientConnection::readRequestHead(HttpFramer& request, std::string* message)
{
    message->clear();
    std::string carried;
    // Bytes left from the previous request come first, to keep pipelined requests in order. What
    // the framer does not take goes back into in_.
    carried.swap(in_);
    size_t mine = request.feed(carried.data(), carried.size());
    message->append(carried, 0, mine);
    in_.append(carried, mine, std::string::npos);
    std::array<char, kReadSize> buffer;
    while (!request.headDone() && !request.failed()) {
        size_t got = 0;
        // Before the first byte the client is merely idle between requests; once a head has begun,
        // the I/O timeout applies to each further read.
        const int wait = message->empty() ? options_.idleTimeoutMs : options_.ioTimeoutMs;
        if (client_.readSome(buffer.data(), buffer.size(), &got, wait) != 0 || got == 0) return false;
        mine = request.feed(buffer.data(), got);
        message->append(buffer.data(), mine);
        in_.append(buffer.data() + mine, got - mine);
    }
    return true;
}

// Writes to the socket directly, past the sink and the filters. The write's result does not
// matter, since the connection closes either way.
ClientConnection::Next ClientConnection::refuse(int status, const std::string& reason, const std::string& text)
{
    const std::string page = Page(status, reason, text);
    client_.writeAll(page.data(), page.size(), options_.ioTimeoutMs);
    return Next::close;
}

ClientConnection::Next ClientConnection::fail()
{
    // Nothing of the response reached the client yet: it gets an error
    // reply; otherwise only a reset of the connection can tell it.
    if (sink_.sent() > 0 || sink_.broken()) return Next::abort;
    const std::string page = Page(500, "Internal Server Error", "The request failed in the proxy's filters.");
    client_.writeAll(page.data(), page.size(), options_.ioTimeoutMs);
    return Next::close;
}

// Without this the rest of the body would be parsed as the next request's head. Bytes beyond the
// body are kept in in_.
bool ClientConnection::discardBody(HttpFramer& request)
{
    std::array<char, kReadSize> buffer;
    while (!request.done()) {
        size_t got = 0;
        if (client_.readSome(buffer.data(), buffer.size(), &got, options_.ioTimeoutMs) != 0 || got == 0) return false;
        const size_t mine = request.feed(buffer.data(), got);
        if (request.failed()) return false;
        in_.append(buffer.data() + mine, got - mine);
    }
    return true;
}

ClientConnection::Next ClientConnection::serveRequest(HttpFramer& request, std::string& message)
{
    // Must come before the URL check: a CONNECT target is host:port, which is no absolute URL and
    // would be refused. Tunnels therefore raise no request notifications.
    if (request.methodIs("CONNECT")) return tunnel(request);
    AbsoluteUrl url;
    if (!ParseAbsoluteUrl(request.target(), &url))
        return refuse(400, "Bad Request", "This is a forward proxy: ask for an absolute http:// URL, or CONNECT.");

    // Both resets must come before the first notification, because a filter may ask for request
    // data or write to the client from inside it.
    session_.beginRequest(request.target(), &request);
    sink_.beginResponse(request.methodIs("HEAD"));
    FilterOutcome outcome = FilterOutcome::proceed;
    if (session_.anyWants(SF_NOTIFY_PREPROC_HEADERS)) outcome = session_.preprocHeaders();
    switch (outcome) {
    case FilterOutcome::proceed: break;
    case FilterOutcome::clientLost: return Next::abort;
    case FilterOutcome::error: return fail();
    case FilterOutcome::finished:
    case FilterOutcome::finishedKeepConn:
        // A filter answered the request itself; the server is not asked.
        if (sink_.sent() > 0 && !sink_.complete()) return Next::abort;
        // The order of the tests saves work: the body is read and dropped only when nothing else
        // already forces a close. If the filter wrote nothing, mustClose() is true because no head
        // was sent.
        if (outcome == FilterOutcome::finished || !request.keepAlive() || sink_.mustClose() || !discardBody(request))
            return Next::close;
        return Next::keep;
    }
    // message holds the head and the body bytes read with it; cutting it at headBytes() leaves
    // just the body.
    Exchange exchange(*this, request, url, message.substr(static_cast<size_t>(request.headBytes())));
    return exchange.run();
}

ClientConnection::Next ClientConnection::tunnel(const HttpFramer& request)
{
    Authority target;
    if (!ParseAuthority(request.target(), "", &target))
        return refuse(400, "Bad Request", "CONNECT needs a host:port target.");
    const std::string name = target.host + ":" + target.port;
    ProxySocket server;
    const DWORD error = server.connectTo(target.host, target.port, options_.connectTimeoutMs);
    if (error != 0) {
        log_.write("CONNECT " + peer_ + " -> " + name + ": cannot connect (socket error " + std::to_string(error) + ")");
        return refuse(502, "Bad Gateway", "The proxy could not connect to " + name + ".");
    }
    static const std::string kEstablished = "HTTP/1.1 200 Connection established\r\n\r\n";
    if (client_.writeAll(kEstablished.data(), kEstablished.size(), options_.ioTimeoutMs) != 0) return Next::abort;
    std::uint64_t up = 0;
    std::uint64_t down = 0;
    // A client may send its first tunnel bytes without waiting for the reply. They were read
    // together with the request and must reach the server before anything read later.
    if (!in_.empty()) {
        if (server.writeAll(in_.data(), in_.size(), options_.ioTimeoutMs) != 0) return Next::abort;
        up += in_.size();
        in_.clear();
    }
    const auto start = std::chrono::steady_clock::now();
    std::array<char, kReadSize> buffer;
    bool clientOpen = true;
    bool serverOpen = true;
    std::string end = "closed";
    while (clientOpen || serverOpen) {
        // A side that has ended is polled with no events, so its end of stream is not reported as
        // readable again on each pass.
        pollfd fds[2] = {{client_.fd(), static_cast<short>(clientOpen ? POLLIN : 0), 0},
                         {server.fd(), static_cast<short>(serverOpen ? POLLIN : 0), 0}};
        const int ready = ::poll(fds, 2, options_.tunnelIdleMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            end = "idle too long";
            break;
        }
        // Pairs each direction with its poll entry, its open flag and its byte counter, so one
        // loop body serves both ways.
        struct Side {
            pollfd& fd;
            ProxySocket& from;
            ProxySocket& to;
            bool& open;
            std::uint64_t& count;
        } sides[2] = {{fds[0], client_, server, clientOpen, up}, {fds[1], server, client_, serverOpen, down}};
        bool failed = false;
        for (Side& side : sides) {
            if (!side.open || !(side.fd.revents & (POLLIN | POLLHUP | POLLERR))) continue;
            size_t got = 0;
            if (side.from.readSome(buffer.data(), buffer.size(), &got, 0) != 0) {
                failed = true;
                break;
            }
            // One side has finished sending. The end is passed on as a half close, and the other
            // direction goes on until it ends too.
            if (got == 0) {
                side.open = false;
                side.to.shutdownWrite();
                continue;
            }
            if (side.to.writeAll(buffer.data(), got, options_.ioTimeoutMs) != 0) {
                failed = true;
                break;
            }
            side.count += got;
        }
        if (failed) {
            end = "reset";
            break;
        }
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count() / 1000.0;
    char tail[96];
    // Milliseconds are divided by 1000.0 to keep the fraction: 1540 ms prints as "1.5 s".
    std::snprintf(tail, sizeof tail, ", %.1f s", seconds);
    log_.write("CONNECT " + peer_ + " -> " + name + ": " + std::to_string(up) + " bytes up, " + std::to_string(down) +
               " bytes down, " + end + tail);
    // Only a failed read or write resets the client; an idle timeout closes it normally.
    return end == "reset" ? Next::abort : Next::close;
}

// Runs requests one after another until one yields something other than keep. Each gets a new
// framer and message, while in_ and the origin socket carry over.
void ClientConnection::serve()
{
    Next next = Next::keep;
    while (next == Next::keep) {
        HttpFramer request(HttpFramer::Kind::request, options_.requestHeadLimit);
        std::string message;
        if (!readRequestHead(request, &message)) {
            next = Next::close;
            break;
        }
        if (request.failed()) {
            next = request.headTooLarge() ? refuse(431, "Request Header Fields Too Large", "The request's head is too large.")
                                          : refuse(400, "Bad Request", "The request could not be read: " + request.failure() + ".");
            break;
        }
        next = serveRequest(request, message);
    }
    // The destructor reads this flag to choose between a reset and an orderly close.
    abortOnClose_ = next == Next::abort;
    session_.endOfNetSession();
}

}  // namespace webproxy
