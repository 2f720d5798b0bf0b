/*
 * Turns the proxy's notifications into calls on the connection's scan context, and the context's
 * answers into client writes and filter statuses. Request headers open the context and may end in
 * a block page; response data goes in block by block and is read out as the context allows; the
 * end of the request drains what is left; the end of the session releases the context. All of it
 * runs under one lock, except the final drain. Any handler that returns SF_STATUS_REQ_ERROR is
 * followed by a common clean-up in HttpFilterProc.
 */
#include "Interface/ISAFilters/ubraweb/WebDispatcher.h"

#include <chrono>
#include <cstring>

#include "Common/Codes/ResultCodes.h"
#include "Kernel/BusinessRules/WebFilter/WebTrace.h"

// The filter-wide lock, held for a whole notification; the end of a request
// lets go of it while it waits.
class WebDispatcher::FilterLock {
public:
    explicit FilterLock(CCritSection& section) : section_(section) { section_.Enter(); }
    ~FilterLock()
    {
        // Between leave() and enter() the section is not owned, so leaving it again here would
        // unbalance it.
        if (held_) section_.Leave();
    }
    FilterLock(const FilterLock&) = delete;
    FilterLock& operator=(const FilterLock&) = delete;
    void leave()
    {
        section_.Leave();
        held_ = false;
    }
    void enter()
    {
        section_.Enter();
        held_ = true;
    }

private:
    CCritSection& section_;
    bool held_ = true;
};

namespace {

constexpr DWORD kServerVariableBytes = 1024;
constexpr DWORD kRawOff = SF_NOTIFY_PREPROC_HEADERS | SF_NOTIFY_SEND_RAW_DATA;  // 0x4400
constexpr DWORD kRequestOff = kRawOff | SF_NOTIFY_END_OF_REQUEST;               // 0x4480

// One server variable into a zero-filled buffer of 1024 bytes.
bool ReadVariable(HTTP_FILTER_CONTEXT* pfc, const char* name, CHAR* buffer)
{
    // The buffer's size is not passed in: a caller must supply at least 1024 bytes, which also
    // goes for the fields of the request record that are filled directly.
    std::memset(buffer, 0, kServerVariableBytes);
    DWORD size = kServerVariableBytes;
    return pfc->GetServerVariable != nullptr &&
           pfc->GetServerVariable(pfc, const_cast<LPSTR>(name), buffer, &size) != FALSE;
}

// The host of the URL: the authority after "//", without the user part before
// its last '@', the port, or the brackets of an IPv6 literal. A "//" inside a
// path names no host.
void HostOfUrl(const CHAR* url, CHAR* host)
{
    std::memset(host, 0, RequestInfo::kFieldBytes);
    const char* start = std::strstr(url, "//");
    if (start == nullptr) return;
    // A separator ahead of the "//" means it belongs to a path or query: "/a//b" yields no host,
    // whereas "http:" holds no separator and passes.
    for (const char* p = url; p < start; ++p)
        if (*p == '/' || *p == '?' || *p == '#') return;
    start += 2;
    const char* end = start;
    while (*end != '\0' && *end != '/' && *end != '?' && *end != '#' && *end != '\\') ++end;
    // Searching backwards finds the last '@', so one inside the user part does not cut the host
    // short.
    for (const char* p = end; p > start; --p)
        if (p[-1] == '@') {
            start = p;
            break;
        }
    const char* hostEnd = nullptr;
    if (*start == '[') {
        ++start;
        // The closing bracket is looked for before any port, because the colons of an IPv6 address
        // would otherwise be taken for the port separator.
        hostEnd = static_cast<const char*>(std::memchr(start, ']', static_cast<size_t>(end - start)));
        if (hostEnd == nullptr) return;  // an unclosed literal names nothing
    } else {
        hostEnd = static_cast<const char*>(std::memchr(start, ':', static_cast<size_t>(end - start)));
        if (hostEnd == nullptr) hostEnd = end;
    }
    // A longer host is cut to one byte less than the field, so the zero fill above still
    // terminates it.
    const size_t length = std::min<size_t>(static_cast<size_t>(hostEnd - start), RequestInfo::kFieldBytes - 1);
    std::memcpy(host, start, length);
}

}  // namespace

// Fills the record from the server variables and stops at the first one that can't be read, so
// after FALSE the record may be half filled and must not be used. A URL without a host is no
// failure: the host is then empty and the answer TRUE.
BOOL WebDispatcher::readRequestInfo(HTTP_FILTER_CONTEXT* pfc, RequestInfo* info)
{
    if (pfc == nullptr || info == nullptr) return FALSE;
    CHAR scratch[kServerVariableBytes];
    if (!ReadVariable(pfc, "LOGON_USER", info->logonUser)) return FALSE;
    if (!ReadVariable(pfc, "REMOTE_ADDR", scratch)) return FALSE;
    // Leading blanks are skipped, and the copy is bounded so that the zeroed field keeps its
    // terminator.
    const char* address = scratch;
    while (*address == ' ') ++address;
    std::memset(info->remoteAddr, 0, sizeof info->remoteAddr);
    std::memcpy(info->remoteAddr, address, strnlen(address, RequestInfo::kFieldBytes - 1));
    if (!ReadVariable(pfc, "REMOTE_HOST", info->remoteHost)) return FALSE;
    if (!ReadVariable(pfc, "LOGON_USER", info->logonUser)) return FALSE;
    if (!ReadVariable(pfc, "URL", info->url)) return FALSE;
    if (!ReadVariable(pfc, "URL", scratch)) return FALSE;
    HostOfUrl(scratch, info->host);
    return TRUE;
}

DWORD WebDispatcher::fail(HRESULT code, LONG level, const char16_t* text)
{
    webfilter::TraceRecord(TRACE_LOCATION(), level, code, text != nullptr ? text : u"");
    // Set after the trace, so that nothing done while tracing can replace the code the proxy reads
    // as the last error.
    SetLastError(static_cast<DWORD>(code));
    return SF_STATUS_REQ_ERROR;
}

void WebDispatcher::disableNotifications(HTTP_FILTER_CONTEXT* pfc, DWORD flags)
{
    // A refusal is traced and nothing more: the caller goes on with its write or its status.
    if (pfc->ServerSupportFunction == nullptr ||
        !pfc->ServerSupportFunction(pfc, SF_REQ_DISABLE_NOTIFICATIONS, nullptr, flags, 0))
        webfilter::TraceRecord(TRACE_LOCATION(), TRACE_LEVEL_ERROR, static_cast<HRESULT>(GetLastError()),
                               u"_DisableNotifications() _ FAILED");
}

BOOL WebDispatcher::writeToClient(HTTP_FILTER_CONTEXT* pfc, const BYTE* data, DWORD length, DWORD* socketError,
                                  DWORD disable)
{
    // An empty block counts as written and leaves the notifications as they are, so read-outs may
    // pass a size of 0.
    if (length == 0) return TRUE;
    // The notifications go off before the write, so they are already off while the bytes are sent.
    // They stay off for the rest of this request, which makes the flags a caller passes decide
    // which handlers still run.
    disableNotifications(pfc, disable);
    DWORD bytes = length;
    if (pfc->WriteClient == nullptr || !pfc->WriteClient(pfc, const_cast<BYTE*>(data), &bytes, 0)) {
        *socketError = GetLastError();
        return FALSE;
    }
    return TRUE;
}

DWORD WebDispatcher::writeFailed(DWORD socketError)
{
    // The client went away: the request ends without a record.
    if (socketError == WSAECONNRESET || socketError == WSAECONNABORTED) return SF_STATUS_REQ_ERROR;
    return fail(FLT_E_SEND, TRACE_LEVEL_ERROR, nullptr);
}

// Creates the context on the connection's first notification that needs one. The factory's single
// reference then belongs to pFilterContext until releaseContext gives it back.
IWebContext* WebDispatcher::getContext(HTTP_FILTER_CONTEXT* pfc)
{
    if (pfc == nullptr) return nullptr;
    if (pfc->pFilterContext != nullptr) return static_cast<IWebContext*>(pfc->pFilterContext);
    IWebContext* context = factory_();
    if (context == nullptr) return nullptr;
    context->onCreate();
    pfc->pFilterContext = context;
    return context;
}

IWebContext* WebDispatcher::getOpenContext(HTTP_FILTER_CONTEXT* pfc, bool open)
{
    IWebContext* context = getContext(pfc);
    // The end of the session passes open as false, so a context about to be released is not opened
    // first.
    if (context != nullptr && open && context->needsOpen() == 1) context->onOpen();
    return context;
}

void WebDispatcher::releaseContext(HTTP_FILTER_CONTEXT* pfc)
{
    auto* context = static_cast<IWebContext*>(pfc->pFilterContext);
    if (context == nullptr) return;
    // onDestroy must come before Release, which may free the object. Clearing the pointer
    // afterwards keeps a later notification from using the released context.
    context->onDestroy();
    context->Release();
    pfc->pFilterContext = nullptr;
}

DWORD WebDispatcher::HttpFilterProc(HTTP_FILTER_CONTEXT* pfc, DWORD notificationType, LPVOID notification)
{
    // Taken before the dispatch and kept through the error path below. The end of a request
    // receives the lock object itself, because it has to let go of it for a while.
    FilterLock lock(lock_);
    DWORD status = SF_STATUS_REQ_ERROR;
    switch (notificationType) {
    case SF_NOTIFY_END_OF_REQUEST: status = onEndOfRequest(pfc, lock); break;
    case SF_NOTIFY_END_OF_NET_SESSION: status = onEndOfNetSession(pfc); break;
    case SF_NOTIFY_SEND_RAW_DATA: status = onSendRawData(pfc, static_cast<HTTP_FILTER_RAW_DATA*>(notification)); break;
    case SF_NOTIFY_PREPROC_HEADERS: status = onPreprocHeaders(pfc, notification); break;
    default: status = fail(FLT_E_INTERNAL, TRACE_LEVEL_ERROR, u"Unknown notification recv-ed in HttpFilterProc"); break;
    }
    if (status != SF_STATUS_REQ_ERROR) return status;
    // The error path: the request is closed and the rest of it passes by.
    if (pfc != nullptr) {
        // The pointer is read directly and not through getContext, so an error never creates a
        // context just to close it. A handler such as flush may already have called onRequestDone,
        // which must therefore bear a second call for the same request.
        if (auto* context = static_cast<IWebContext*>(pfc->pFilterContext)) {
            context->setIdle();
            context->onRequestDone();
        }
        disableNotifications(pfc, kErrorPathDisables);
    }
    return SF_STATUS_REQ_ERROR;
}

DWORD WebDispatcher::onPreprocHeaders(HTTP_FILTER_CONTEXT* pfc, LPVOID data)
{
    if (pfc == nullptr || data == nullptr) return fail(FLT_E_NULLARG, TRACE_LEVEL_ERROR, nullptr);
    IWebContext* context = getOpenContext(pfc, true);
    if (context == nullptr) return fail(FLT_E_NOCONTEXT, TRACE_LEVEL_ERROR, nullptr);
    RequestInfo info;
    std::memset(&info, 0, sizeof info);
    // Without a readable record the context is not told of the request, and the proxy carries on
    // with it.
    if (!readRequestInfo(pfc, &info)) {
        webfilter::TraceRecord(TRACE_LOCATION(), TRACE_LEVEL_INFO, FLT_I_REQUESTINFO, u"");
        return SF_STATUS_REQ_NEXT_NOTIFICATION;
    }
    if (context->onNewRequest(info) == 0) return SF_STATUS_REQ_NEXT_NOTIFICATION;
    // The history knows the URL as infected: the block page, and the proxy
    // does not fetch it.
    BYTE page[kReadOutBytes] = {};
    // One byte less than the zeroed buffer, so a page that fills the whole allowance is still
    // followed by a zero.
    ULONG size = kPageBytes;
    if (FAILED(context->blockPage(page, &size))) return fail(RULES_E_PAGE, TRACE_LEVEL_ERROR, nullptr);
    DWORD socketError = 0;
    if (!writeToClient(pfc, page, size, &socketError, kRequestOff)) return writeFailed(socketError);
    // The write has turned off the end-of-request notification too, so onEndOfRequest will not
    // close this request and it is closed here.
    context->onRequestDone();
    return SF_STATUS_REQ_FINISHED_KEEP_CONN;
}

// Writes out everything the context will give now, without waiting and with the filter lock held.
// Running out of data is a normal end here; what comes later is read out at the end of the
// request.
DWORD WebDispatcher::flush(HTTP_FILTER_CONTEXT* pfc, IWebContext* context)
{
    for (;;) {
        BYTE buffer[kReadOutBytes] = {};
        ULONG size = kReadOutBytes;
        const HRESULT hr = context->nextBlockOut(buffer, &size);
        // The bytes are written before the code is judged, because the codes that end the loop
        // with success can come with a last block.
        if (hr >= 0) {
            DWORD socketError = 0;
            if (!writeToClient(pfc, buffer, size, &socketError, kRawOff)) return writeFailed(socketError);
        }
        if (hr == RULES_S_DATA) continue;
        if (hr == RULES_S_ENDOFDATA || hr == RULES_S_COMPLETE || hr == RULES_E_NODATA) return SF_STATUS_REQ_NEXT_NOTIFICATION;
        context->onRequestDone();
        return fail(FLT_E_RULES, TRACE_LEVEL_ERROR, nullptr);
    }
}

// Hands the block to the context and acts on its answer. Setting cbInData to 0 takes the original
// bytes away from the proxy, which would otherwise send them as well as what was written here, or
// send what is being held.
DWORD WebDispatcher::onSendRawData(HTTP_FILTER_CONTEXT* pfc, HTTP_FILTER_RAW_DATA* raw)
{
    if (pfc == nullptr || raw == nullptr) return fail(FLT_E_NULLARG, TRACE_LEVEL_ERROR, nullptr);
    IWebContext* context = getOpenContext(pfc, true);
    if (context == nullptr) return fail(FLT_E_NOCONTEXT, TRACE_LEVEL_ERROR, nullptr);
    const HRESULT answer = context->nextBlockIn(static_cast<const BYTE*>(raw->pvInData), raw->cbInData);
    DWORD socketError = 0;
    switch (answer) {
    case RULES_S_PASSTHROUGH:
        // This also turns off raw data notifications, so the rest of the response passes without
        // coming through here.
        if (!writeToClient(pfc, static_cast<const BYTE*>(raw->pvInData), raw->cbInData, &socketError, kRawOff))
            return writeFailed(socketError);
        raw->cbInData = 0;
        return SF_STATUS_REQ_NEXT_NOTIFICATION;
    case RULES_S_FLUSH:
        raw->cbInData = 0;
        return flush(pfc, context);
    case RULES_S_SENDBLOCK: {
        raw->cbInData = 0;
        BYTE buffer[kReadOutBytes] = {};
        ULONG size = kReadOutBytes;
        const HRESULT hr = context->nextBlockOut(buffer, &size);
        if (hr >= 0) {
            // Raw data notifications stay on, unlike in the other writes, because the following
            // blocks must still reach the context. One block in gives at most one block out.
            if (!writeToClient(pfc, buffer, size, &socketError, SF_NOTIFY_PREPROC_HEADERS)) return writeFailed(socketError);
            return SF_STATUS_REQ_NEXT_NOTIFICATION;
        }
        if (hr == RULES_E_NODATA) return SF_STATUS_REQ_NEXT_NOTIFICATION;
        return fail(FLT_E_RULES, TRACE_LEVEL_ERROR, nullptr);
    }
    case RULES_S_HELD:
        raw->cbInData = 0;
        return SF_STATUS_REQ_NEXT_NOTIFICATION;
    case RULES_E_RANGE: {
        raw->cbInData = 0;
        BYTE page[kReadOutBytes] = {};
        ULONG size = kPageBytes;
        if (FAILED(context->errorPage(RULES_E_RANGE, page, &size))) return fail(FLT_E_RULES, TRACE_LEVEL_ERROR, nullptr);
        // The page replaces the response: raw data and end-of-request notifications go off with
        // it, and the request is closed at once.
        if (!writeToClient(pfc, page, size, &socketError, kRequestOff)) return writeFailed(socketError);
        context->onRequestDone();
        return SF_STATUS_REQ_FINISHED_KEEP_CONN;
    }
    default: return fail(FLT_E_RULES, TRACE_LEVEL_ERROR, nullptr);
    }
}

// Tells the context that the input is complete, then polls it until the response is read out,
// fails or runs out of time. Once the lock has been let go, each way out is a break and not a
// return, so that the lock is taken again first.
DWORD WebDispatcher::onEndOfRequest(HTTP_FILTER_CONTEXT* pfc, FilterLock& lock)
{
    if (pfc == nullptr) return fail(FLT_E_NULLARG, TRACE_LEVEL_ERROR, nullptr);
    IWebContext* context = getOpenContext(pfc, true);
    if (context == nullptr) return fail(FLT_E_NOCONTEXT, TRACE_LEVEL_ERROR, nullptr);
    HRESULT hr = context->lastBlockIn();
    if (FAILED(hr)) {
        webfilter::TraceRecord(TRACE_LOCATION(), TRACE_LEVEL_ERROR, hr, u"lastBlockIn() failed");
        SetLastError(static_cast<DWORD>(FLT_E_RULES));
        return SF_STATUS_REQ_ERROR;
    }
    // The read-out may wait for a verdict: the other connections go on
    // meanwhile. The proxy calls one connection's notifications one at a
    // time, so nothing else touches this connection's context.
    lock.leave();
    // Without a deadline source the wait is 300 seconds. The steady clock keeps a change of the
    // system time from stretching or shortening it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(deadline_ ? deadline_() : 300);
    DWORD status = SF_STATUS_REQ_ERROR;
    for (;;) {
        BYTE buffer[kReadOutBytes] = {};
        ULONG size = kReadOutBytes;
        hr = context->nextBlockOut(buffer, &size);
        if (hr == RULES_E_NODATA) {
            // The deadline is tested only when there is no data, so a read-out that keeps
            // delivering is not cut off. With one poll a second, a wait can overrun by about a
            // second.
            if (std::chrono::steady_clock::now() >= deadline) {
                status = fail(FLT_E_RULES, TRACE_LEVEL_ERROR, u"no data before the end of the request's wait");
                break;
            }
            Sleep(1000);
            continue;
        }
        if (hr == WEB_E_CUT) {
            // The rest of a response already partly sent is withheld: the
            // error tells the proxy to cut the connection.
            SetLastError(static_cast<DWORD>(WEB_E_CUT));
            status = SF_STATUS_REQ_ERROR;
            break;
        }
        if (hr < 0) {
            status = fail(FLT_E_RULES, TRACE_LEVEL_ERROR, nullptr);
            break;
        }
        DWORD socketError = 0;
        if (!writeToClient(pfc, buffer, size, &socketError, kRawOff)) {
            status = writeFailed(socketError);
            break;
        }
        // The last block has been written by now. End of data lets the proxy finish the request
        // itself, while complete reports it as finished and keeps the connection. Any other
        // success goes round again.
        if (hr == RULES_S_ENDOFDATA || hr == RULES_S_COMPLETE) {
            context->onRequestDone();
            status = hr == RULES_S_ENDOFDATA ? SF_STATUS_REQ_NEXT_NOTIFICATION : SF_STATUS_REQ_FINISHED_KEEP_CONN;
            break;
        }
    }
    // HttpFilterProc touches the context again on an error, and that must happen under the lock.
    lock.enter();
    return status;
}

DWORD WebDispatcher::onEndOfNetSession(HTTP_FILTER_CONTEXT* pfc)
{
    // A connection that never had a context gets one here and loses it in the next step; a null
    // pfc ends in the error.
    if (getOpenContext(pfc, false) == nullptr) return fail(FLT_E_NOCONTEXT, TRACE_LEVEL_ERROR, nullptr);
    releaseContext(pfc);
    return SF_STATUS_REQ_FINISHED;
}
