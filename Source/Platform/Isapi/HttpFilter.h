// The web proxy's filter interface: what a filter library exports, the
// notifications the proxy (`platform webproxy`) calls it with, and the filter
// context through which it reads server variables, writes to the client and
// turns notifications off. The values are the ones the filters test.
#pragma once

#include "Platform/Base/Types.h"

constexpr DWORD HTTP_FILTER_REVISION = 0x40000;
constexpr DWORD SF_MAX_FILTER_DESC_LEN = 257;  // with the terminator

// Notification flags: what GetFilterVersion asks for, and the notification
// type of each HttpFilterProc call.
constexpr DWORD SF_NOTIFY_SECURE_PORT = 0x1;
constexpr DWORD SF_NOTIFY_NONSECURE_PORT = 0x2;
constexpr DWORD SF_NOTIFY_END_OF_REQUEST = 0x80;
constexpr DWORD SF_NOTIFY_END_OF_NET_SESSION = 0x100;
constexpr DWORD SF_NOTIFY_SEND_RAW_DATA = 0x400;
constexpr DWORD SF_NOTIFY_PREPROC_HEADERS = 0x4000;
constexpr DWORD SF_NOTIFY_ORDER_LOW = 0x20000;
constexpr DWORD SF_NOTIFY_ORDER_MEDIUM = 0x40000;
constexpr DWORD SF_NOTIFY_ORDER_HIGH = 0x80000;
constexpr DWORD SF_NOTIFY_ORDER_MASK = 0xE0000;

// What HttpFilterProc answers.
constexpr DWORD SF_STATUS_REQ_FINISHED = 0x8000000;            // the request is done; close the connection
constexpr DWORD SF_STATUS_REQ_FINISHED_KEEP_CONN = 0x8000001;  // the request is done; keep the connection
constexpr DWORD SF_STATUS_REQ_NEXT_NOTIFICATION = 0x8000002;   // go on with the next filter
constexpr DWORD SF_STATUS_REQ_HANDLED_NOTIFICATION = 0x8000003;  // no further filter gets this notification
constexpr DWORD SF_STATUS_REQ_ERROR = 0x8000004;               // the request failed
constexpr DWORD SF_STATUS_REQ_READ_NEXT = 0x8000005;

// Server support functions.
constexpr DWORD SF_REQ_DISABLE_NOTIFICATIONS = 8;  // first value: the flags, for the rest of the request

struct HTTP_FILTER_CONTEXT;

struct HTTP_FILTER_VERSION {
    DWORD dwServerFilterVersion;
    DWORD dwFilterVersion;
    CHAR lpszFilterDesc[SF_MAX_FILTER_DESC_LEN];
    DWORD dwFlags;
};

// Every function sets the thread's last error when it answers FALSE.
struct HTTP_FILTER_CONTEXT {
    DWORD cb;  // the size of this record
    DWORD Revision;
    LPVOID ServerContext;  // the proxy's, not the filter's
    DWORD ulReserved;
    BOOL fIsSecurePort;
    LPVOID pFilterContext;  // the filter's own, kept for the whole connection

    // Copies the value and its terminator; *size is the room on entry and
    // the bytes copied on return. A value that does not fit answers
    // ERROR_INSUFFICIENT_BUFFER with the room it needs in *size; an unknown
    // name answers ERROR_INVALID_INDEX.
    BOOL (*GetServerVariable)(HTTP_FILTER_CONTEXT* pfc, LPSTR variableName, LPVOID buffer, LPDWORD size);
    // No filter of this system adds response headers: the proxy answers
    // FALSE with ERROR_NOT_SUPPORTED.
    BOOL (*AddResponseHeaders)(HTTP_FILTER_CONTEXT* pfc, LPSTR headers, DWORD reserved);
    // Writes synchronously to the client; a failed write answers the socket
    // error (10054 reset, 10053 aborted, 10060 timed out).
    BOOL (*WriteClient)(HTTP_FILTER_CONTEXT* pfc, LPVOID buffer, LPDWORD bytes, DWORD reserved);
    BOOL (*ServerSupportFunction)(HTTP_FILTER_CONTEXT* pfc, DWORD request, LPVOID data, ULONG_PTR value1,
                                  ULONG_PTR value2);
};

// SF_NOTIFY_SEND_RAW_DATA: bytes about to go to the client. The filter may
// shorten cbInData (0 sends nothing) or point pvInData at bytes of its own.
struct HTTP_FILTER_RAW_DATA {
    LPVOID pvInData;
    DWORD cbInData;
    DWORD cbInBuffer;
    DWORD dwReserved;
};

// SF_NOTIFY_PREPROC_HEADERS: the request's head, before the origin server is
// contacted. GetHeader takes a name with its colon ("Host:"), or "method",
// "url" and "version" for the parts of the request line.
struct HTTP_FILTER_PREPROC_HEADERS {
    BOOL (*GetHeader)(HTTP_FILTER_CONTEXT* pfc, LPSTR name, LPVOID buffer, LPDWORD size);
    DWORD HttpStatus;
    DWORD dwReserved;
};

// The exports of a filter library.
using PFN_GetFilterVersion = BOOL (*)(HTTP_FILTER_VERSION* version);
using PFN_HttpFilterProc = DWORD (*)(HTTP_FILTER_CONTEXT* pfc, DWORD notificationType, LPVOID notification);
using PFN_TerminateFilter = BOOL (*)(DWORD flags);
