/*
 * Forwards calls to the HttpStreamParser it owns, checking some output pointers first and turning
 * boolean answers into S_OK or E_FAIL. A facade built with a request facade links its parser to
 * that one's parser.
 */
#include "Kernel/BusinessRules/HttpParser/HttpParserFacade.h"

#include "Platform/Base/Errors.h"

HttpParserFacade::HttpParserFacade(IFileStore* store, HttpParserFacade* requestFacade)
    : parser_(std::make_unique<HttpStreamParser>(store, requestFacade ? requestFacade->parser_.get() : nullptr))
{
}

HttpParserFacade::~HttpParserFacade() = default;

LONG HttpParserFacade::nextBlockIn(const BYTE* buffer, ULONG count, LONG lastBlock)
{
    // A value such as 0x100 has a low byte of 0 and so does not mark the last block.
    const bool last = (lastBlock & 0xFF) != 0;
    LONG state = parser_->nextBlockIn(buffer, count, last);
    // No more data can come, so finish settles the open message and its state replaces the
    // block's. Other states, errors included, are returned unchanged.
    if (state == pstateMessage && last) return parser_->finish();
    if (last && state == pstateFirstLine) return parser_->finish();
    return state;
}

LONG HttpParserFacade::nextBlockOut(BYTE* buffer, ULONG* length)
{
    // A null buffer is accepted only together with a length of 0.
    if (!length || (*length > 0 && !buffer)) return E_INVALIDARG;
    return parser_->nextBlockOut(buffer, length);
}

HRESULT HttpParserFacade::getKeepAliveHead(ULONG index, std::string* statusLine, std::string* headerLine)
{
    if (!statusLine || !headerLine) return E_INVALIDARG;
    return parser_->getKeepAliveHead(index, statusLine, headerLine);
}

HRESULT HttpParserFacade::replaceFile(ULONG index, std::string_view page)
{
    return parser_->replaceFile(index, page);
}

ULONG HttpParserFacade::getFileCount() { return parser_->getFileCount(); }

HRESULT HttpParserFacade::closeFile(ULONG index) { return parser_->closeFile(index) ? S_OK : E_FAIL; }

HRESULT HttpParserFacade::getFileInfo(ULONG index, HttpFileInfoT* info)
{
    return parser_->getFileInfo(index, info) ? S_OK : E_FAIL;
}

HRESULT HttpParserFacade::AddErrorResponse(const HttpReasonT* row)
{
    return parser_->AddErrorResponse(row) ? S_OK : E_FAIL;
}

const HttpReasonT* HttpParserFacade::GetLastErrorResponse() const { return parser_->lastErrorResponse(); }
