// What the HTTP stream parser and its facade hand to the HTTP rules object:
// parser states, the record of a file (one message of a direction), the output
// results, and the reason-phrase and method tables.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "Platform/Base/Types.h"

enum HttpParserStateT : LONG {
    pstateFirstLine = 1,      // nothing parsed yet
    pstateMessage = 2,        // inside a message; more data needed
    pstateFinished = 3,       // at a message boundary
    pstateErrorAnswered = 5,  // an error after earlier messages; further data ignored
    pstateFatal = 6,          // the first message was refused; further data ignored
};

enum HttpFileStateT : LONG {
    fstateEmpty = 0,
    fstatePartial = 1,
    fstateOpenEnded = 2,
    fstateComplete = 3,
};

struct HttpFileInfoT {
    ULONG index = 0;
    GUID objectID{};
    ULONGLONG expectedLength = 0;
    ULONGLONG receivedLength = 0;
    ULONGLONG sentLength = 0;
    std::string url;
    HttpFileStateT state = fstateEmpty;
};

// Results of nextBlockOut. A negative value is a failure: the direction must
// be cut (after what was handed out before).
enum HttpOutResultT : LONG {
    outNoMessage = -5,       // every published message has been output
    outBufferTooSmall = 11,  // kept for callers; heads are now written in pieces
    outMessageDone = 12,     // the current message went out completely
    outMoreData = 13,        // bytes were written; more of the message follows
    outNoData = 14,          // nothing can be written now; the length is 0
};

// The answer of nextBlockOut when the direction is to be cut: the graceful
// disconnect (Win32 error 1226) as an HRESULT, as the rules object uses it.
constexpr LONG kHttpOutCut = static_cast<LONG>(0x800704CAu);

struct HttpReasonT {
    LONG code;
    const char* phrase;
};

// The row of a status code, or null.
const HttpReasonT* findReason(LONG code);
// The row of a code, or the row of 500 when the code has none.
const HttpReasonT& reasonOrInternalError(LONG code);

struct HttpMethodT {
    const char* name;
    size_t length;
    LONG code;
};
constexpr LONG kMethodHead = 1;

// The first row of the method table whose name the request line begins with.
const HttpMethodT* findMethod(std::string_view requestLine);

namespace httpparser {

constexpr ULONGLONG kUnknownLength = ~0ull;
constexpr size_t kClassifyBytes = 9;          // stored before a first line is examined
constexpr size_t kLinePiece = 1024;           // a line is read in pieces of this size
constexpr size_t kLineLimit = 10240;          // a longer line is an error
constexpr ULONGLONG kBodyThreshold = 50000;   // a body is moved once this much waits
constexpr ULONGLONG kMovePiece = 500000;      // largest piece moved in one step
constexpr size_t kHeadLimit = 1u << 20;       // bound on the stored head of one message

}  // namespace httpparser
