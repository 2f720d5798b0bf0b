/*
 * Splits one direction of an HTTP connection into messages as blocks arrive and puts each one's
 * head and body in a record on a published list, from which the output blocks are made.
 * nextBlockIn drives parse, which runs beginMessage, parseHead and parseBody in turn; cursor_ and
 * the flags begun_, inHeaders_ and inBody_ let it resume when a block ends midway. Two parsers
 * work as a pair through linked_ and responses_: the response side looks up requests, appends the
 * refusal noted in the request side's close mark and reports which requests are answered. A 101
 * response turns the pair into a raw relay.
 */
#include "Kernel/BusinessRules/HttpParser/HttpStreamParser.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "Kernel/BusinessRules/HttpParser/HttpHeaderCallbacks.h"
#include "Platform/Base/Errors.h"

namespace {

using httpparser::kUnknownLength;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// "/%u.%u" read strictly: digits, a dot, digits, nothing after.
bool parseVersion(std::string_view text, LONG* major, LONG* minor)
{
    if (text.empty() || text[0] != '/') return false;
    size_t dot = text.find('.');
    if (dot == std::string_view::npos) return false;
    // Five digits at most keep the value at 99999 or below, so the LONG cannot overflow. An empty
    // part fails as well, which refuses "/1." and "/.1".
    auto number = [](std::string_view digits, LONG* out) {
        if (digits.empty() || digits.size() > 5) return false;
        LONG value = 0;
        for (char c : digits) {
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
            value = value * 10 + (c - '0');
        }
        *out = value;
        return true;
    };
    // For "/1.1" the dot is at 2, so both parts are "1". In "/1.1.1" the second part is "1.1",
    // whose dot is no digit, and the text is refused. major may already be written when minor
    // fails; callers then discard the record.
    return number(text.substr(1, dot - 1), major) && number(text.substr(dot + 1), minor);
}

std::string errorPage(const HttpReasonT& row)
{
    const std::string code = std::to_string(row.code);
    return "<html>\n<head><title>" + code + " Error</title></head>\n<body>\n<b>" + code + "</b><br>\n" + row.phrase +
           "\n</body>\n</html>\n";
}

// Strips what stands before the host of an address: a scheme up to "//", and
// user information up to an "@" that comes before the first "/".
std::string stripAddress(std::string text)
{
    size_t slashes = text.find("//");
    if (slashes != std::string::npos) text = text.substr(slashes + 2);
    size_t at = text.find('@');
    size_t slash = text.find('/');
    if (at != std::string::npos && slash != std::string::npos && at < slash) text = text.substr(at + 1);
    return text;
}

}  // namespace

// Passing a request parser makes this one the response side for good. The link is a pair of plain
// pointers, neither side owning the other, so both ends are set here and cleared in the
// destructor.
HttpStreamParser::HttpStreamParser(IFileStore* store, HttpStreamParser* linkedRequests)
    : store_(store), linked_(linkedRequests), responseSide_(linkedRequests != nullptr), input_(store)
{
    if (linked_) linked_->responses_ = this;
}

HttpStreamParser::~HttpStreamParser()
{
    // Whichever of the two goes first, the other no longer reaches it.
    if (linked_) linked_->responses_ = nullptr;
    if (responses_) responses_->linked_ = nullptr;
}

// The failure is sticky: once set, nextBlockIn, finish and nextBlockOut return it at once. A
// success code passed by mistake turns into E_FAIL, so failure_ is a failing code after every
// call.
LONG HttpStreamParser::fail(HRESULT hr)
{
    failure_ = FAILED(hr) ? hr : E_FAIL;
    return failure_;
}

LONG HttpStreamParser::nextBlockIn(const BYTE* buffer, ULONG count, bool lastBlock)
{
    if (FAILED(failure_)) return failure_;
    // The request side may have noted a refusal since the last call. If it is due now, the error
    // response is appended and stopped_ set before bytes of this block are looked at.
    syncCloseMark();
    if (stopped_) return state_;
    input_.Begin(buffer, count);
    lastBlock_ = lastBlock;
    LONG result = parse();
    // What is left of the block is kept; nothing is once the direction is
    // ignored from here on.
    const bool dropped = stopped_ || FAILED(failure_);
    // Settle must follow parse on each path, failures included, since it decides how much of the
    // caller's block survives this call.
    const HRESULT kept = input_.Settle(dropped ? input_.End() : keepFrom());
    if (result < 0) return result;
    if (FAILED(kept)) return fail(kept);
    syncCloseMark();
    // Returns state_ rather than result, because syncCloseMark may just have changed it.
    return state_;
}

ULONGLONG HttpStreamParser::keepFrom() const
{
    // Body and relayed bytes before cursor_ are already in a body object, so they need not be
    // kept.
    if (tunnel_ || (begun_ && inBody_)) return cursor_;
    // A message not begun, or a head in progress, is kept from its start: the
    // bytes behind a request that is upgraded are taken back and relayed as
    // they are.
    return std::min(messageStart_, cursor_);
}

// A step yields kGoOn, kWait, kFailed, kMessageEnd or a positive HTTP status. The status goes to
// error(), which stops this direction; kWait leaves all positions as they are for the next block.
LONG HttpStreamParser::parse()
{
    for (;;) {
        // Tested on every round, since endMessage can switch to the tunnel after a 101: the bytes
        // behind it in the same block must be relayed, not classified as a message.
        if (tunnel_) return moveTunnel();
        LONG step = kGoOn;
        if (!begun_) step = beginMessage();
        if (step == kGoOn && inHeaders_) step = parseHead();
        if (step == kGoOn && inBody_) step = parseBody();
        if (step == kWait || step == kGoOn) return state_;
        if (step == kFailed) return failure_;
        if (step > 0) return error(step);
        // A message ended: go on with the next one stored behind it.
        endMessage();
        // The response that just ended may be the last one before a refused request. The refusal
        // has to be appended here, before further bytes of the block start another message.
        syncCloseMark();
        if (stopped_) return state_;
    }
}

LONG HttpStreamParser::beginMessage()
{
    // Stray line ends between messages are skipped on both sides.
    const BYTE* probe = nullptr;
    size_t got = 0;
    for (;;) {
        HRESULT hr = input_.Peek(messageStart_, 64, &probe, &got);
        if (FAILED(hr)) return fail(hr), kFailed;
        size_t skip = 0;
        while (skip < got && (probe[skip] == '\r' || probe[skip] == '\n')) ++skip;
        messageStart_ += skip;
        probe += skip;
        got -= skip;
        // Another round is needed only when a whole piece was line ends. An empty Peek gives got 0
        // and skip 0 and ends the loop too.
        if (got > 0 || skip == 0) break;
    }
    cursor_ = messageStart_;
    BYTE copied[httpparser::kClassifyBytes];
    const BYTE* first = probe;
    if (got < sizeof copied) {
        // The first bytes are not in one run (kept bytes and the block).
        HRESULT hr = input_.Copy(messageStart_, copied, sizeof copied, &got);
        if (FAILED(hr)) return fail(hr), kFailed;
        // Too few bytes to tell the kind of message. begun_ is still false, so the next block runs
        // this method again from messageStart_.
        if (got < sizeof copied) return kWait;
        first = copied;
    }
    // The response parser is the one made with a request parser; the other
    // one never carries responses, so that nothing from the client is handed
    // to the server as a response.
    const bool statusLine = std::memcmp(first, "HTTP", 4) == 0;
    // Set before the two refusals below, because error() picks its branch by side_.
    side_ = responseSide_ ? Side::response : Side::request;
    if (statusLine && side_ == Side::request) return 400;
    if (!statusLine && side_ == Side::response) return 500;
    state_ = pstateMessage;
    begun_ = true;
    firstLineDone_ = false;
    inHeaders_ = true;
    inBody_ = false;
    headBytes_ = 0;
    return kGoOn;
}

// Consumes whole lines only: an unfinished line leaves cursor_ at its start and is read again with
// the next block. Lines already taken are not parsed twice, as their content is in current_.
LONG HttpStreamParser::parseHead()
{
    std::string_view line;
    size_t consumed = 0;
    for (;;) {
        switch (input_.ReadLine(cursor_, httpparser::kLineLimit, &line, &consumed)) {
        case HttpInput::LineResult::found: break;
        case HttpInput::LineResult::notYet: return kWait;
        case HttpInput::LineResult::tooLong: return sideError();
        case HttpInput::LineResult::failed: return fail(input_.lastError()), kFailed;
        }
        headBytes_ += consumed;
        // headBytes_ adds up over all lines and across blocks, so a head made of many short lines
        // is bounded as well as one long line.
        if (headBytes_ > httpparser::kHeadLimit) return sideError();
        cursor_ += consumed;
        LONG code = 0;
        if (!firstLineDone_) {
            code = side_ == Side::request ? parseRequestLine(line) : parseStatusLine(line);
            firstLineDone_ = true;
        } else if (line.empty()) {
            inHeaders_ = false;
            inBody_ = true;
            moved_ = 0;
            // The framing length is copied because replaceFile overwrites expectedLength with the
            // size of its page, while the old body still arriving has to be counted by the length
            // its own head announced.
            framingLength_ = current_->expectedLength;
            // True from publishHead means no body follows, and the message ends right here without
            // a call of parseBody.
            return publishHead() ? kMessageEnd : kGoOn;
        } else {
            code = parseHeaderLine(line);
        }
        if (code != 0) return code;
    }
}

// For "GET /a HTTP/1.1" the spaces are at 3 and 6, giving the method "GET", the address "/a" and
// the rest "HTTP/1.1". A doubled space after the method makes the rest start with the address,
// which is refused with 400.
LONG HttpStreamParser::parseRequestLine(std::string_view line)
{
    size_t first = line.find(' ');
    if (first == std::string::npos) return 400;
    size_t second = line.find(' ', first + 1);
    if (second == std::string::npos) return 400;
    std::string_view rest = line.substr(second + 1);
    if (rest.substr(0, 4) != "HTTP") return 400;
    auto request = make<HttpRequest>();
    if (!parseVersion(rest.substr(4), &request->major, &request->minor)) return 400;
    const HttpMethodT* method = findMethod(line);
    // Checked after the syntax and version, so 405 is given only for a line that is otherwise well
    // formed. current_ is set last; a refused line leaves no half-filled record behind.
    if (!method) return 405;
    request->methodCode = method->code;
    request->method = std::string(line.substr(0, first));
    request->requestUri = std::string(line.substr(first + 1, second - first - 1));
    current_ = std::move(request);
    currentBody_.reset();
    return 0;
}

// In "HTTP/1.1 404 Not Found" the spaces are at 8 and 12: the version text is "/1.1", the code
// "404" and the phrase starts at 13. The second space is required even when the phrase is empty.
LONG HttpStreamParser::parseStatusLine(std::string_view line)
{
    if (line.substr(0, 4) != "HTTP") return 500;
    size_t first = line.find(' ');
    if (first == std::string::npos) return 500;
    size_t second = line.find(' ', first + 1);
    if (second == std::string::npos) return 500;
    auto response = make<HttpResponse>();
    // The line starts with "HTTP", so first is at least 4 and the subtraction cannot wrap.
    if (!parseVersion(line.substr(4, first - 4), &response->major, &response->minor)) return 500;
    std::string_view code = line.substr(first + 1, second - first - 1);
    if (code.empty() || code.size() > 3) return 500;
    LONG status = 0;
    for (char c : code) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return 500;
        status = status * 10 + (c - '0');
    }
    response->statusCode = status;
    response->reasonPhrase = std::string(line.substr(second + 1));
    current_ = std::move(response);
    currentBody_.reset();
    return 0;
}

LONG HttpStreamParser::parseContentLength(std::string_view value)
{
    HttpMessage& record = *current_;
    while (!value.empty() && isBlank(value.back())) value.remove_suffix(1);
    // Nineteen digits are at most 9999999999999999999, which fits in 64 unsigned bits, so the loop
    // below cannot overflow. A value of blanks only is empty by now and refused.
    if (value.empty() || value.size() > 19) return sideError();
    ULONGLONG length = 0;
    for (char c : value) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return sideError();
        length = length * 10 + static_cast<ULONGLONG>(c - '0');
    }
    // The chunks delimit the body; a length beside them is dropped.
    if (record.chunked) return 0;
    // Repeated fields must agree, or the message has two framings.
    if (record.lengthAnnounced && record.expectedLength != length) return sideError();
    // Agreement is by number, not by text: "5" followed by "05" passes, "5" followed by "7" is
    // refused.
    record.expectedLength = length;
    record.lengthAnnounced = true;
    return 0;
}

// Returns 0 to go on or an HTTP status that refuses the message; a field's callback can refuse it
// in the same way.
LONG HttpStreamParser::parseHeaderLine(std::string_view line)
{
    HttpMessage& record = *current_;
    size_t colon = line.find(':');
    if (colon == std::string::npos) {
        // A folded continuation joins the last field; one that follows a
        // field that is not stored (or no field) is dropped with it.
        if (!record.lastHeaderStored || record.headers.empty()) return 0;
        record.headers.appendToLast("\r\n", line);
        // The callback runs again on the joined value, since what it derived from the first line
        // alone may no longer hold.
        const HttpHeaderField field = record.headers.back();
        HttpHeaderCallback callback = findHeaderCallback(field.name);
        return callback ? callback(record, field.value) : 0;
    }
    std::string_view name = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    // A value made only of blanks and tabs stays as it is.
    size_t start = 0;
    while (start < value.size() && isBlank(value[start])) ++start;
    if (start < value.size()) value.remove_prefix(start);
    if (equalsNoCase(name, "Content-Length")) {
        // The output writes the length line itself.
        record.lastHeaderStored = false;
        return parseContentLength(value);
    }
    record.addHeader(name, value);
    record.lastHeaderStored = true;
    HttpHeaderCallback callback = findHeaderCallback(name);
    // The callback gets the stored value, not the view into the input line.
    return callback ? callback(record, record.headers.back().value) : 0;
}

const HttpRequest* HttpStreamParser::publishedRequest(size_t index) const
{
    if (side_ != Side::request) return nullptr;
    // The cast holds because the request side publishes HttpRequest records only, its tunnel
    // record included. The result is null once the record was let go.
    return static_cast<const HttpRequest*>(published_.at(index));
}

const HttpRequestTraits* HttpStreamParser::publishedRequestTraits(size_t index) const
{
    if (side_ != Side::request) return nullptr;
    return published_.traitsAt(index);
}

// Settles how the body is delimited, publishes the record and returns whether the message is
// already over. The record is published before its body arrives, so the owner can inspect it and
// the output can start early.
bool HttpStreamParser::publishHead()
{
    HttpMessage& record = *current_;
    const bool delimited = record.expectedLength != kUnknownLength || record.chunked;
    if (side_ == Side::request) {
        // A request with neither a length nor chunks has no body; unlike a response it cannot run
        // to the end of the connection.
        record.complete = !delimited || record.expectedLength == 0;
        const auto& request = static_cast<const HttpRequest&>(record);
        published_.push_back(current_, {request.major < 1 || (request.major == 1 && request.minor == 0),
                                        request.methodCode == kMethodHead});
        return record.complete;
    }
    auto& response = static_cast<HttpResponse&>(record);
    const LONG status = response.statusCode;
    const bool interim = status >= 100 && status < 200 && status != 101;
    // Interim responses share the index of the final one: a 100 and then a 200 for the first
    // request both get 0, and only the 200 moves finalResponses_ to 1. A 101 counts as final.
    response.requestIndex = finalResponses_;
    const HttpRequestTraits* request = linked_ ? linked_->publishedRequestTraits(finalResponses_) : nullptr;
    // The mark's index is the number of requests published before the refused one. With two
    // published and the third refused it is 2, which matches while the second response is handled
    // and finalResponses_ is still 1.
    if (linked_ && !interim && linked_->closeMark() && linked_->closeMark()->index == finalResponses_ + 1) {
        // The next request was refused: the connection ends after this answer.
        response.removeHeaders("Connection");
        response.addHeader("Connection", "Close");
    }
    if (request) response.peerHttp10 = request->http10;
    if (status < 200 || status == 204 || status == 304 || (request && request->head)) {
        // These responses carry no body even when a length is announced. Waiting for one would
        // take the next response's head for body bytes.
        response.bodiless = true;
        response.complete = true;
    } else {
        // With an unknown length and no chunks the body runs on until finish() ends it.
        response.complete = record.expectedLength == 0;
    }
    response.final = !interim;
    if (!interim) ++finalResponses_;
    if (status == 101) {
        // Only noted here: the 101 itself must still be published and ended as a normal message,
        // after which endMessage starts the relay.
        tunnelPending_ = true;
        tunnelRequestIndex_ = response.requestIndex;
        // The relayed bytes are the upgraded request's object.
        tunnelUrl_ = urlOf(response);
    }
    published_.push_back(current_);
    return response.complete;
}

LONG HttpStreamParser::parseBody()
{
    if (!current_->chunked) return parseIdentityBody();
    // The decoder state lives across blocks, so a chunk may be cut anywhere; endMessage drops it
    // before the next message.
    if (!chunk_) chunk_ = std::make_unique<ChunkState>();
    HRESULT failure = S_OK;
    // The decoder advances cursor_ and delivers into this object. A result other than the three
    // tested below is passed up to parse unchanged.
    LONG result = decodeChunked(*chunk_, input_, &cursor_, *this, &failure);
    if (result == kDecodeDone) return kMessageEnd;
    if (result == kDecodeMore) return kWait;
    if (result == kDecodeStoreFailed) return fail(failure), kFailed;
    return result;
}

// The target is chosen at the first bytes of a body and kept until the message ends. If
// replaceFile gives the record a new body midway, later bytes still go to the old object and the
// page stays intact.
HRESULT HttpStreamParser::appendBody(const BYTE* data, size_t count)
{
    if (!currentBody_) {
        // A replaced record keeps its page: the old body's bytes go to an
        // object of their own, which nothing reads.
        currentBody_ = current_->replaced ? make<http_stream>() : nullptr;
        if (!currentBody_) {
            current_->makeBody(&memory_);
            currentBody_ = current_->body;
        }
    }
    HRESULT hr = currentBody_->append(data, count);
    if (SUCCEEDED(hr)) moved_ += count;
    return hr;
}

void HttpStreamParser::bodyComplete()
{
    HttpMessage& record = *current_;
    if (record.replaced) return;
    record.complete = true;
    // A chunked body's length is known only now. currentBody_ is null when not a single byte came,
    // which makes the length 0.
    record.expectedLength = currentBody_ ? currentBody_->size() : 0;
}

// Appends up to amount bytes piece by piece. cursor_ moves only after a piece was stored, so a
// wait or failure leaves it right behind the last stored byte.
LONG HttpStreamParser::moveBody(ULONGLONG amount)
{
    while (amount > 0) {
        // Straight from the block where the bytes lie in it.
        const BYTE* piece = nullptr;
        size_t got = 0;
        HRESULT hr = input_.Peek(cursor_, static_cast<size_t>(std::min<ULONGLONG>(amount, httpparser::kMovePiece)),
                                 &piece, &got);
        if (FAILED(hr)) return fail(hr), kFailed;
        if (got == 0) return kWait;
        hr = appendBody(piece, got);
        if (FAILED(hr)) return fail(hr), kFailed;
        cursor_ += got;
        amount -= got;
    }
    return kGoOn;
}

// Decides how much of the unread input to move now. A remainder below kBodyThreshold is moved in
// one go once all of it is there; larger or open-ended bodies move whenever at least that much is
// unread. The last block moves whatever there is.
LONG HttpStreamParser::parseIdentityBody()
{
    HttpMessage& record = *current_;
    const ULONGLONG unread = input_.End() - cursor_;
    const bool known = framingLength_ != kUnknownLength;
    // moved_ cannot pass framingLength_, as amount is capped by missing on every branch. For an
    // unknown length kUnknownLength serves as no cap at all.
    const ULONGLONG missing = known ? framingLength_ - moved_ : kUnknownLength;
    ULONGLONG amount = 0;
    if (lastBlock_) {
        amount = std::min(unread, missing);
    } else if (known && missing < httpparser::kBodyThreshold) {
        amount = unread >= missing ? missing : 0;
    } else if (unread >= httpparser::kBodyThreshold) {
        amount = std::min(unread, missing);
    }
    // Nothing to move means waiting, unless nothing is missing either, in which case the message
    // still has to be ended below.
    if (amount == 0 && !(known && missing == 0)) return kWait;
    LONG step = moveBody(amount);
    if (step != kGoOn) return step;
    if (known && moved_ == framingLength_) {
        if (!record.replaced) record.complete = true;
        return kMessageEnd;
    }
    return kWait;
}

// Resets the per-message state. The record lives on in the published list; only the parser's own
// hold on it and its body is dropped.
void HttpStreamParser::endMessage()
{
    inBody_ = false;
    inHeaders_ = true;
    begun_ = false;
    messageStart_ = cursor_;
    state_ = pstateFinished;
    chunk_.reset();
    current_.reset();
    currentBody_.reset();
    if (tunnelPending_) {
        tunnelPending_ = false;
        tunnel_ = true;
        // The request side is switched in the same step, so bytes it already keeps behind the
        // upgraded request are relayed without waiting for its next block.
        if (linked_) linked_->enterTunnel(tunnelRequestIndex_);
    }
}

// Called by the response parser, outside any nextBlockIn of this side. The upgraded request must
// be the last one published and fully read, otherwise this side stays with HTTP.
void HttpStreamParser::enterTunnel(size_t index)
{
    if (FAILED(failure_) || stopped_ || tunnel_ || side_ != Side::request) return;
    // Bytes behind the upgraded request are not HTTP; only what is not yet
    // published can be taken back.
    if (published_.size() != index + 1 || (begun_ && inBody_)) return;
    current_.reset();
    currentBody_.reset();
    begun_ = false;
    // Goes back to the first byte behind the upgraded request, undoing any lines of a head that
    // were already parsed.
    cursor_ = messageStart_;
    tunnel_ = true;
    // Outside a block of this direction: the bytes are the kept ones.
    if (moveTunnel() >= 0) {
        const HRESULT kept = input_.Settle(cursor_);
        if (FAILED(kept)) fail(kept);
    }
}

LONG HttpStreamParser::moveTunnel()
{
    const ULONGLONG unread = input_.End() - cursor_;
    // No record is made for an empty relay, so the file count grows only when bytes really arrive.
    if (unread == 0) return state_;
    // One record per direction takes everything relayed; later blocks append to the same body.
    if (!tunnelRecord_) {
        std::shared_ptr<HttpMessage> record;
        if (side_ == Side::response) {
            auto response = make<HttpResponse>();
            response->requestIndex = tunnelRequestIndex_;
            response->url = tunnelUrl_;
            // Keeps urlOf from looking up the request, which may be gone while the relay is still
            // running.
            response->urlKnown = true;
            record = response;
        } else {
            record = make<HttpRequest>();
        }
        record->raw = true;
        tunnelRecord_ = record;
        current_ = record;
        currentBody_.reset();
        published_.push_back(record);
    }
    state_ = pstateMessage;
    LONG step = moveBody(unread);
    return step == kFailed ? failure_ : state_;
}

// Called at the end of input. A message in its body is published already and must be closed so
// that its output can end, whereas an unfinished head is simply dropped.
LONG HttpStreamParser::finish()
{
    if (FAILED(failure_)) return failure_;
    if (stopped_) return state_;
    if (tunnel_) {
        if (tunnelRecord_ && !tunnelRecord_->replaced) tunnelRecord_->complete = true;
    } else if (begun_ && inBody_ && current_) {
        HttpMessage& record = *current_;
        // With 100 bytes announced and 60 moved the record is truncated. A body of unknown length
        // is not, since the end of the connection is its regular end.
        if (record.chunked ? !(chunk_ && chunk_->lastChunkSeen)
                    : framingLength_ != kUnknownLength && moved_ < framingLength_) {
            record.truncated = true;
        }
        if (!record.replaced) record.complete = true;
        endMessage();
    } else {
        // Cut inside the head, or before a message was classified: nothing
        // of it is published.
        current_.reset();
        currentBody_.reset();
        begun_ = false;
    }
    state_ = pstateFinished;
    // Comes last because syncCloseMark does nothing while a message is begun, and both branches
    // above have cleared that flag.
    syncCloseMark();
    return state_;
}

LONG HttpStreamParser::error(LONG code)
{
    const HttpReasonT& row = reasonOrInternalError(code);
    lastError_ = &row;
    stopped_ = true;
    // Has to be worked out before current_ is reset at the end. A message that failed in its head
    // is not in the published list, so there is nothing to cut.
    const bool insidePublished = current_ && inBody_;
    if (insidePublished) {
        // An error inside a body that is already published: hand out what
        // arrived and cut the direction after it.
        current_->truncated = true;
        current_->cutAfter = true;
        if (!current_->replaced) current_->complete = true;
    }
    if (side_ == Side::request) {
        if (published_.empty()) {
            // The first request is refused: the owner answers it.
            state_ = pstateFatal;
        } else {
            state_ = pstateErrorAnswered;
            // The request side writes no answer itself. It leaves the number of requests published
            // so far and the status, and the response side appends the refusal once that many are
            // answered.
            closeMark_ = CloseMark{published_.size(), row.code};
        }
    } else {
        // Taken before appendErrorResponse, which raises finalResponses_ and adds to the list.
        const bool first = finalResponses_ == 0 && published_.empty();
        state_ = first ? pstateFatal : pstateErrorAnswered;
        if (!insidePublished) appendErrorResponse(row);
    }
    current_.reset();
    currentBody_.reset();
    return state_;
}

void HttpStreamParser::appendErrorResponse(const HttpReasonT& row)
{
    // The side may still be unset when no response has arrived yet. Without this line getFileCount
    // would report 0 and nextBlockOut would return outNoMessage.
    side_ = Side::response;
    auto response = make<HttpResponse>();
    response->major = 1;
    response->minor = 1;
    response->statusCode = row.code;
    response->reasonPhrase = row.phrase;
    response->requestIndex = finalResponses_++;
    response->final = true;
    const std::string page = errorPage(row);
    response->expectedLength = page.size();
    response->lengthAnnounced = true;
    response->addHeader("Connection", "Close");
    HRESULT hr = response->makeBody(&memory_).append(reinterpret_cast<const BYTE*>(page.data()), page.size());
    if (FAILED(hr)) fail(hr);
    response->complete = true;
    published_.push_back(response);
    // Keeps syncCloseMark from appending a second refusal.
    errorAppended_ = true;
}

bool HttpStreamParser::AddErrorResponse(const HttpReasonT* row)
{
    if (!row || side_ == Side::request) return false;
    appendErrorResponse(*row);
    // Nothing of the refused exchange reached the server: what it may still
    // send has no request to answer.
    stopped_ = true;
    return true;
}

// Appends the response for a refused request when its turn has come. The request side does not
// push it; this is polled on input, between messages, at the end and when files are counted.
void HttpStreamParser::syncCloseMark()
{
    if (!linked_ || errorAppended_ || FAILED(failure_) || side_ == Side::request) return;
    const auto& mark = linked_->closeMark();
    if (!mark || begun_ || tunnel_) return;
    // With a mark at index 2, one final response is not enough: the refusal waits for the second,
    // so that answers stay in the order of their requests.
    if (finalResponses_ < mark->index) return;
    // A file let go went out whole.
    if (published_.back() && !published_.back()->complete) return;
    // Every request before the refused one is answered: the refusal follows.
    appendErrorResponse(reasonOrInternalError(mark->code));
    lastError_ = &reasonOrInternalError(mark->code);
    state_ = pstateErrorAnswered;
    stopped_ = true;
}

ULONG HttpStreamParser::getFileCount()
{
    // Lets a refusal show up in the count even if the server sends nothing more.
    syncCloseMark();
    return side_ == Side::none ? 0 : static_cast<ULONG>(published_.size());
}

std::string HttpStreamParser::urlOf(HttpMessage& message)
{
    if (message.isRequest()) return {};
    auto& response = static_cast<HttpResponse&>(message);
    // Taken from the request once it is there, since the request is let go
    // when its response went out.
    if (response.urlKnown) return response.url;
    const HttpRequest* request = linked_ ? linked_->publishedRequest(response.requestIndex) : nullptr;
    // Nothing is cached in this case, so a later call tries again.
    if (!request) return {};
    response.urlKnown = true;
    const std::optional<HttpHeaderField> hostField = request->findHeader("Host");
    std::string host = hostField ? std::string(hostField->value) : std::string();
    std::string path = request->requestUri;
    if (host.empty()) return response.url = path;
    host = stripAddress(host);
    path = stripAddress(path);
    size_t slash = host.find('/');
    if (slash != std::string::npos) host = host.substr(slash + 1);
    if (path.find(host) != std::string::npos) return response.url = path;
    if (path.empty() || (path[0] != '/' && path[0] != '\\')) return response.url = host + "/" + path;
    return response.url = host + path;
}

bool HttpStreamParser::getFileInfo(ULONG index, HttpFileInfoT* info)
{
    // getFileCount runs first because it can append a record, which makes an index valid that was
    // out of range before.
    if (!info || index >= getFileCount()) return false;
    HttpMessage* kept = published_.at(index);
    if (!kept) {
        *info = HttpFileInfoT{};
        // The record was let go after it was sent. It still counts as a complete file, so that the
        // indexes of later ones do not shift.
        info->index = index;
        info->state = fstateComplete;
        return true;
    }
    HttpMessage& record = *kept;
    info->index = index;
    info->objectID = record.bodyId();
    info->receivedLength = record.bodySize();
    // A record with another behind it is finished in any case, as messages are published in order.
    if (index + 1 < published_.size() || record.complete) {
        info->expectedLength = info->receivedLength;
        info->state = fstateComplete;
    } else {
        info->expectedLength = record.expectedLength;
        if (record.expectedLength == kUnknownLength) info->state = fstateOpenEnded;
        else if (record.expectedLength == 0) info->state = fstateEmpty;
        else if (record.expectedLength == info->receivedLength) info->state = fstateComplete;
        else info->state = fstatePartial;
    }
    info->sentLength = output_.sentLength(published_, index);
    info->url = urlOf(record);
    return true;
}

bool HttpStreamParser::closeFile(ULONG index)
{
    if (index >= getFileCount()) return false;
    HttpMessage* record = published_.at(index);
    if (record && record->body) record->body->close();
    return true;
}

LONG HttpStreamParser::nextBlockOut(BYTE* buffer, ULONG* length)
{
    if (FAILED(failure_)) {
        *length = 0;
        return failure_;
    }
    if (side_ == Side::none) {
        *length = 0;
        return outNoMessage;
    }
    const LONG result = output_.nextBlockOut(published_, buffer, length);
    // Records are freed right after each output block, so a long connection does not pile up its
    // finished messages.
    releaseSent();
    return result;
}

void HttpStreamParser::releaseSent()
{
    const size_t sent = output_.done();
    if (sent <= published_.released()) return;
    if (side_ == Side::request) {
        // The response parser still reads a request until its response went out.
        release(responses_ ? std::min(sent, answered_) : sent);
        return;
    }
    size_t answered = 0;
    for (size_t i = published_.released(); i < sent; ++i) {
        const auto* response = static_cast<const HttpResponse*>(published_.at(i));
        // Only final responses count: a 100 that went out leaves its request unanswered. The loop
        // reads the records, so it has to run before they are released below.
        if (response && response->final) answered = std::max(answered, response->requestIndex + 1);
    }
    release(sent);
    if (linked_ && answered > 0) linked_->requestsAnswered(answered);
}

void HttpStreamParser::release(size_t count)
{
    published_.releaseBelow(count);
    // Once nothing made from the pool lives any more, what a burst of
    // messages left in it goes back to the heap.
    if (peak_ > kPoolKeep && published_.live() == 0 && !current_ && !currentBody_ && !tunnelRecord_) {
        // Frees every block at once, so one record or body still in use would be left pointing
        // into freed memory. Resetting peak_ lets light traffic keep its blocks until the next
        // burst.
        memory_.release();
        peak_ = 0;
    }
}

void HttpStreamParser::requestsAnswered(size_t count)
{
    answered_ = std::max(answered_, count);
    // A request can be answered before it was sent in full. It then stays until releaseSent finds
    // it done, because both limits apply.
    if (side_ == Side::request) release(std::min(output_.done(), answered_));
}

// Works only until output of that response has started, and not on relayed bytes, which have no
// head. On E_FAIL both strings are left untouched.
HRESULT HttpStreamParser::getKeepAliveHead(ULONG index, std::string* statusLine, std::string* headerLine)
{
    if (side_ != Side::response || index >= published_.size() || output_.started(index)) return E_FAIL;
    auto& response = static_cast<HttpResponse&>(*published_.at(index));
    if (response.raw) return E_FAIL;
    char line[64];
    // Parsing caps the version parts at five digits and the status at three, so the longest text
    // has 21 characters. The phrase has no such cap and is joined as a string.
    std::snprintf(line, sizeof line, "HTTP/%d.%d %d ", static_cast<int>(response.major),
                  static_cast<int>(response.minor), static_cast<int>(response.statusCode));
    *statusLine = line + response.reasonPhrase + "\r\n";
    *headerLine = "X-Info: file tested\r\n";
    response.statusLineSent = true;
    output_.recordChanged(index);
    return S_OK;
}

HRESULT HttpStreamParser::replaceFile(ULONG index, std::string_view page)
{
    if (side_ != Side::response || index >= published_.size() || output_.started(index)) return E_FAIL;
    HttpMessage& record = *published_.at(index);
    if (record.raw) return E_FAIL;
    auto body = make<http_stream>();
    // The page is stored before the record is touched, so a failure here leaves the original
    // response as it was.
    HRESULT hr = body->append(reinterpret_cast<const BYTE*>(page.data()), page.size());
    if (FAILED(hr)) return hr;
    // The old fields describe the old body and go with it; the ones added below belong to the
    // page.
    record.headers.clear();
    record.addHeader("Content-Type", "text/html");
    record.addHeader("Connection", "close");
    record.expectedLength = page.size();
    record.lengthAnnounced = true;
    record.chunked = false;
    record.bodiless = false;
    record.truncated = false;
    record.cutAfter = false;
    // The page is the whole body; what still arrives of the old one stays
    // with the parser.
    record.replaced = true;
    record.complete = true;
    record.body = body;
    output_.recordChanged(index);
    return S_OK;
}
