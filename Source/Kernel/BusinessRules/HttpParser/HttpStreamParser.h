// Cuts the bytes of one direction of an HTTP connection into HTTP/1.x
// messages. Each block is parsed where it lies (HttpInput): lines are read
// from it and body bytes written from it into the body's own object of the
// file store; what a block leaves unparsed waits in the direction's raw
// stream, an object of the store. The records of complete heads are
// published as the direction's files. The output side (HttpOutput) hands them
// out again, regenerated; a file's record and body object are let go once it
// went out and nothing reads it any more (a request also waits for its
// response to go out, since the response parser reads it), so that a long
// connection keeps only what is still under way.
#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Kernel/BusinessRules/HttpParser/HttpChunkedDecoder.h"
#include "Kernel/BusinessRules/HttpParser/HttpFileList.h"
#include "Kernel/BusinessRules/HttpParser/HttpInput.h"
#include "Kernel/BusinessRules/HttpParser/HttpMessage.h"
#include "Kernel/BusinessRules/HttpParser/HttpOutput.h"
#include "Kernel/BusinessRules/HttpParser/HttpRecordPool.h"

class HttpStreamParser : private ChunkSink {
public:
    // `linkedRequests` is the request parser of the same connection, given to
    // the response parser only.
    HttpStreamParser(IFileStore* store, HttpStreamParser* linkedRequests);
    ~HttpStreamParser() override;
    HttpStreamParser(const HttpStreamParser&) = delete;
    HttpStreamParser& operator=(const HttpStreamParser&) = delete;

    // Takes a block of the direction and parses every complete message it
    // holds. Returns an HttpParserStateT, or a failure HRESULT when the store
    // failed (the direction is then lost and must be cut).
    LONG nextBlockIn(const BYTE* buffer, ULONG count, bool lastBlock);
    // Ends the direction: a body then ends; a message cut inside its head is
    // dropped; a body cut short is marked truncated.
    LONG finish();

    ULONG getFileCount();
    // A file whose record was let go is reported complete, without a body
    // object (the null GUID, lengths 0).
    bool getFileInfo(ULONG index, HttpFileInfoT* info);
    bool closeFile(ULONG index);
    const HttpReasonT* lastErrorResponse() const { return lastError_; }
    HttpParserStateT state() const { return state_; }

    // The record of a published message (read only), or null, also once it
    // was let go.
    const HttpMessage* publishedMessage(ULONG index) const { return published_.at(index); }

    LONG nextBlockOut(BYTE* buffer, ULONG* length);
    HRESULT getKeepAliveHead(ULONG index, std::string* statusLine, std::string* headerLine);
    HRESULT replaceFile(ULONG index, std::string_view page);
    bool AddErrorResponse(const HttpReasonT* row);

    // What the response parser reads of its linked request parser.
    struct CloseMark {
        size_t index;  // the refused request's place in the pairing
        LONG code;
    };
    const std::optional<CloseMark>& closeMark() const { return closeMark_; }
    const HttpRequest* publishedRequest(size_t index) const;
    // What answering request `index` depends on, without reading its record.
    const HttpRequestTraits* publishedRequestTraits(size_t index) const;
    // The response to request `index` switched protocols: every byte of this
    // direction after that request is relayed unparsed.
    void enterTunnel(size_t index);
    // The responses to the requests below `count` went out: the response
    // parser reads those requests no more.
    void requestsAnswered(size_t count);

private:
    enum class Side { none, request, response };
    // Internal step results; positive values are HTTP error codes.
    static constexpr LONG kWait = -1;
    static constexpr LONG kMessageEnd = -2;
    static constexpr LONG kFailed = -3;
    static constexpr LONG kGoOn = -4;

    LONG parse();
    // From where the bytes of the direction are still needed.
    ULONGLONG keepFrom() const;
    LONG beginMessage();
    LONG parseHead();
    LONG parseBody();
    LONG parseIdentityBody();
    LONG parseRequestLine(std::string_view line);
    LONG parseStatusLine(std::string_view line);
    LONG parseHeaderLine(std::string_view line);
    LONG parseContentLength(std::string_view value);
    bool publishHead();
    void endMessage();
    LONG moveTunnel();
    LONG moveBody(ULONGLONG amount);
    LONG error(LONG code);
    LONG fail(HRESULT hr);
    LONG sideError() const { return side_ == Side::request ? 400 : 500; }
    void syncCloseMark();
    void appendErrorResponse(const HttpReasonT& row);
    std::string urlOf(HttpMessage& message);
    // Lets go of the files that went out and that nothing reads any more.
    void releaseSent();
    // Lets go of the files below `count`.
    void release(size_t count);
    template <typename T>
    std::shared_ptr<T> make()
    {
        peak_ = std::max(peak_, published_.live() + 1);
        return std::allocate_shared<T>(std::pmr::polymorphic_allocator<T>(&memory_), store_);
    }

    HRESULT appendBody(const BYTE* data, size_t count) override;
    void bodyComplete() override;

    // Records and body objects of this direction come from a pool of the
    // parser's own, which hands them out and takes them back more cheaply
    // than the heap does, several times for each message of a pipelined
    // connection. First, so that it outlives every record.
    HttpRecordPool memory_;
    // The most records held at once since the pool was last emptied.
    size_t peak_ = 0;
    // The pool is emptied when nothing made from it lives any more after
    // more records than this were held at once (a burst of pipelined
    // messages); a few messages under way at a time keep reusing it.
    static constexpr size_t kPoolKeep = 64;

    IFileStore* store_;
    // The request parser, for the response parser; null for the request
    // parser, and once the request parser is gone.
    HttpStreamParser* linked_;
    const bool responseSide_;
    // The response parser linked to this request parser, while it lives.
    HttpStreamParser* responses_ = nullptr;
    HttpInput input_;
    Side side_ = Side::none;
    HttpParserStateT state_ = pstateFirstLine;
    HRESULT failure_ = S_OK;
    bool lastBlock_ = false;
    bool stopped_ = false;  // further bytes of the direction are ignored

    ULONGLONG cursor_ = 0;
    ULONGLONG messageStart_ = 0;
    bool begun_ = false;  // the current message was classified
    bool firstLineDone_ = false;
    bool inHeaders_ = true;
    bool inBody_ = false;
    size_t headBytes_ = 0;
    ULONGLONG moved_ = 0;  // body bytes moved for the current message
    ULONGLONG framingLength_ = httpparser::kUnknownLength;  // as the head announced it

    std::shared_ptr<HttpMessage> current_;
    std::shared_ptr<http_stream> currentBody_;
    std::unique_ptr<ChunkState> chunk_;

    HttpFileList published_;
    size_t finalResponses_ = 0;  // responses that took a request's place
    size_t answered_ = 0;        // requests whose response went out
    const HttpReasonT* lastError_ = nullptr;
    std::optional<CloseMark> closeMark_;
    bool errorAppended_ = false;
    bool tunnelPending_ = false;
    bool tunnel_ = false;
    std::shared_ptr<HttpMessage> tunnelRecord_;
    size_t tunnelRequestIndex_ = 0;
    std::string tunnelUrl_;

    HttpOutput output_;
};
