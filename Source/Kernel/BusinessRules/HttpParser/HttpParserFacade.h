// The narrow face of one HttpStreamParser toward the HTTP rules object: owns
// the parser, forwards each call, turns yes/no answers into result codes, and
// ends a message that the last block of a direction leaves open.
//
// A file is a message of the direction; its index is its place in the
// parser's output. Results the rules object must know beyond the basic ones:
// - nextBlockIn answers a negative HRESULT when the file store failed; the
//   direction is then lost and the connection must be cut.
// - nextBlockOut answers outNoData (14) with length 0 when nothing can be
//   written now, and a negative value (kHttpOutCut, or a store failure) when
//   the direction must be cut after what was handed out before.
// - A request refused after earlier requests gives pstateErrorAnswered on the
//   request facade; the response facade then appends the error response
//   itself, once every earlier request is answered. Give the response facade
//   an empty block (nextBlockIn(nullptr, 0, false)) after such a client block
//   and queue its new files, so that the refusal goes out even when the
//   server has nothing more to send.
// - Once a file went out whole (nextBlockOut answered outMessageDone for it;
//   for a request, also the response to it), its record and body object are
//   let go: its index stays valid, and getFileInfo reports it complete with
//   the null object id and lengths of 0.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "Kernel/BusinessRules/HttpParser/HttpStreamParser.h"

class HttpParserFacade {
public:
    HttpParserFacade(IFileStore* store, HttpParserFacade* requestFacade);
    ~HttpParserFacade();
    HttpParserFacade(const HttpParserFacade&) = delete;
    HttpParserFacade& operator=(const HttpParserFacade&) = delete;

    // `lastBlock`: only its low byte counts.
    LONG nextBlockIn(const BYTE* buffer, ULONG count, LONG lastBlock);
    LONG nextBlockOut(BYTE* buffer, ULONG* length);
    // The status line and the header line "X-Info: file tested", each with
    // its line end.
    HRESULT getKeepAliveHead(ULONG index, std::string* statusLine, std::string* headerLine);
    HRESULT replaceFile(ULONG index, std::string_view page);
    ULONG getFileCount();
    HRESULT closeFile(ULONG index);
    HRESULT getFileInfo(ULONG index, HttpFileInfoT* info);
    HRESULT AddErrorResponse(const HttpReasonT* row);
    const HttpReasonT* GetLastErrorResponse() const;

    HttpStreamParser& parser() { return *parser_; }

private:
    std::unique_ptr<HttpStreamParser> parser_;
};
