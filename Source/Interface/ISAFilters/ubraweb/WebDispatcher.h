// The web filter's notification dispatch: one filter-wide lock, the
// connection's scan context kept in the filter context, the request record
// read from the server variables, the writes to the client, and the
// translation of the context's answers into filter statuses and writes. It
// decides nothing itself: every decision is the context's current state's.
//
// The end of a request waits for the verdict of a held response; that wait
// (and the read-out loop around it) runs outside the filter-wide lock and is
// bounded, so that one slow scan never holds the other connections.
#pragma once

#include "Common/CritSection.h"
#include "Kernel/BusinessRules/WebFilter/IWebContext.h"
#include "Platform/Isapi/HttpFilter.h"

class WebDispatcher {
public:
    // A new context with one reference, or null.
    using ContextFactory = IWebContext* (*)();
    // The longest the end of a request may take, in seconds.
    using DeadlineSource = DWORD (*)();

    WebDispatcher(ContextFactory factory, DeadlineSource deadline) : factory_(factory), deadline_(deadline) {}

    DWORD HttpFilterProc(HTTP_FILTER_CONTEXT* pfc, DWORD notificationType, LPVOID notification);

    // Every read-out goes into a buffer of this size; pages into one byte less.
    static constexpr DWORD kReadOutBytes = 8196;
    static constexpr DWORD kPageBytes = 8195;
    // The flags the error path turns off for the rest of the request.
    static constexpr DWORD kErrorPathDisables = SF_NOTIFY_SEND_RAW_DATA | SF_NOTIFY_END_OF_REQUEST;

    // Exposed for the tests of the request record.
    static BOOL readRequestInfo(HTTP_FILTER_CONTEXT* pfc, RequestInfo* info);

private:
    class FilterLock;

    IWebContext* getContext(HTTP_FILTER_CONTEXT* pfc);
    IWebContext* getOpenContext(HTTP_FILTER_CONTEXT* pfc, bool open);
    void releaseContext(HTTP_FILTER_CONTEXT* pfc);
    static BOOL writeToClient(HTTP_FILTER_CONTEXT* pfc, const BYTE* data, DWORD length, DWORD* socketError,
                              DWORD disable);
    static void disableNotifications(HTTP_FILTER_CONTEXT* pfc, DWORD flags);
    // The status after a failed write.
    static DWORD writeFailed(DWORD socketError);
    static DWORD fail(HRESULT code, LONG level, const char16_t* text);

    DWORD onPreprocHeaders(HTTP_FILTER_CONTEXT* pfc, LPVOID data);
    DWORD onSendRawData(HTTP_FILTER_CONTEXT* pfc, HTTP_FILTER_RAW_DATA* raw);
    DWORD onEndOfRequest(HTTP_FILTER_CONTEXT* pfc, FilterLock& lock);
    DWORD onEndOfNetSession(HTTP_FILTER_CONTEXT* pfc);
    DWORD flush(HTTP_FILTER_CONTEXT* pfc, IWebContext* context);

    CCritSection lock_;
    ContextFactory factory_;
    DeadlineSource deadline_;
};
