/*
 * Runs the notifications of one client connection through the loaded filters and answers the calls
 * they make back. Each filter has a slot with its own context; the static entry functions find the
 * session and the slot through ServerContext and forward to the session's methods. beginRequest()
 * must come before a request's notifications, since it sets the data the callbacks read. The
 * filters' status codes become a FilterOutcome, which the connection acts on. Filter writes and
 * the blocks that filters let through go to the same sink, whose broken state ends a notification
 * round early.
 */
#include "Platform/Isapi/FilterSession.h"

#include <cstring>

#include "Platform/Base/Errors.h"
#include "Platform/Base/LastError.h"

namespace webproxy {

namespace {

// ServerContext points to the SlotRef that the constructor stored, which names both the session
// and the calling filter's position. Returns null for a missing context, and the entry functions
// then fail with ERROR_INVALID_PARAMETER.
FilterSession* SessionOf(HTTP_FILTER_CONTEXT* pfc, size_t* index = nullptr)
{
    if (pfc == nullptr || pfc->ServerContext == nullptr) return nullptr;
    auto* ref = static_cast<FilterSession::SlotRef*>(pfc->ServerContext);
    if (index != nullptr) *index = ref->index;
    return ref->session;
}

BOOL GetServerVariableEntry(HTTP_FILTER_CONTEXT* pfc, LPSTR name, LPVOID buffer, LPDWORD size)
{
    FilterSession* session = SessionOf(pfc);
    if (session == nullptr || name == nullptr || size == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return session->getServerVariable(name, buffer, size);
}

// Fills its place in the context so that a filter calling it gets an error code and not a call
// through a null pointer.
BOOL AddResponseHeadersEntry(HTTP_FILTER_CONTEXT*, LPSTR, DWORD)
{
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
}

BOOL WriteClientEntry(HTTP_FILTER_CONTEXT* pfc, LPVOID buffer, LPDWORD bytes, DWORD)
{
    FilterSession* session = SessionOf(pfc);
    // A null buffer is accepted only together with a length of 0.
    if (session == nullptr || bytes == nullptr || (buffer == nullptr && *bytes != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return session->writeClient(buffer, bytes);
}

BOOL ServerSupportEntry(HTTP_FILTER_CONTEXT* pfc, DWORD request, LPVOID, ULONG_PTR value1, ULONG_PTR)
{
    size_t index = 0;
    FilterSession* session = SessionOf(pfc, &index);
    if (session == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return session->supportFunction(index, request, value1);
}

BOOL GetHeaderEntry(HTTP_FILTER_CONTEXT* pfc, LPSTR name, LPVOID buffer, LPDWORD size)
{
    FilterSession* session = SessionOf(pfc);
    if (session == nullptr || name == nullptr || size == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return session->getHeader(name, buffer, size);
}

// Copies a value with its terminator as the filter interface does.
BOOL CopyValue(const std::string& value, LPVOID buffer, LPDWORD size)
{
    // The count includes the terminator: "HTTP/1.1" needs 9 bytes. With room for 8, or with a null
    // buffer, nothing is copied, *size becomes 9 and the call fails, so a filter can ask for the
    // size first and then call again.
    const DWORD needed = static_cast<DWORD>(value.size() + 1);
    if (buffer == nullptr || *size < needed) {
        *size = needed;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(buffer, value.c_str(), needed);
    *size = needed;
    return TRUE;
}

}  // namespace

FilterSession::FilterSession(const FilterSet& filters, ClientSink& sink, std::string remoteAddress)
    : filters_(filters), sink_(sink), remoteAddress_(std::move(remoteAddress))
{
    // Sized once, before any pointer into the slots is taken. Growing the vector later would move
    // the slots and leave each ServerContext pointing at freed memory.
    slots_.resize(filters.filters().size());
    for (size_t i = 0; i < slots_.size(); ++i) {
        Slot& slot = slots_[i];
        std::memset(&slot.context, 0, sizeof slot.context);
        slot.context.cb = sizeof slot.context;
        slot.context.Revision = HTTP_FILTER_REVISION;
        slot.context.fIsSecurePort = FALSE;
        slot.context.GetServerVariable = GetServerVariableEntry;
        slot.context.AddResponseHeaders = AddResponseHeadersEntry;
        slot.context.WriteClient = WriteClientEntry;
        slot.context.ServerSupportFunction = ServerSupportEntry;
        slot.ref = {this, i};
        slot.context.ServerContext = &slot.ref;  // the slots never move again
    }
}

FilterSession::~FilterSession() { endOfNetSession(); }

// Keeps the pointer, not a copy, so the framer must live as long as the request's notifications
// run. Notifications that a filter switched off during the last request come back on here.
void FilterSession::beginRequest(const std::string& url, const HttpFramer* request)
{
    url_ = url;
    request_ = request;
    for (Slot& slot : slots_) slot.disabled = 0;
}

// A filter is called only if it registered for the notification and has not disabled it for the
// current request.
bool FilterSession::slotWants(const Slot& slot, DWORD notification) const
{
    return filters_.filters()[slot.ref.index]->wants(notification) && (slot.disabled & notification) == 0;
}

bool FilterSession::anyWants(DWORD notification) const
{
    for (const Slot& slot : slots_)
        if (slotWants(slot, notification)) return true;
    return false;
}

// Calls the filters in slot order until one gives a final answer. "Handled" skips the remaining
// filters but lets the request go on, whereas the finished codes end it.
FilterOutcome FilterSession::notify(DWORD notification, LPVOID data)
{
    for (Slot& slot : slots_) {
        if (!slotWants(slot, notification)) continue;
        const DWORD status = filters_.filters()[slot.ref.index]->call(&slot.context, notification, data);
        // Checked before the status: the filter may have lost the client while writing, and then
        // its answer no longer matters.
        if (sink_.broken()) return FilterOutcome::clientLost;
        switch (status) {
        case SF_STATUS_REQ_NEXT_NOTIFICATION:
        case SF_STATUS_REQ_READ_NEXT: continue;
        case SF_STATUS_REQ_HANDLED_NOTIFICATION: return FilterOutcome::proceed;
        case SF_STATUS_REQ_FINISHED_KEEP_CONN: return FilterOutcome::finishedKeepConn;
        case SF_STATUS_REQ_FINISHED: return FilterOutcome::finished;
        default: return FilterOutcome::error;  // SF_STATUS_REQ_ERROR, or a status no filter may answer
        }
    }
    return FilterOutcome::proceed;
}

FilterOutcome FilterSession::preprocHeaders()
{
    // The filters get one callback here, which reads the request; the other fields are zero.
    HTTP_FILTER_PREPROC_HEADERS headers{GetHeaderEntry, 0, 0};
    return notify(SF_NOTIFY_PREPROC_HEADERS, &headers);
}

// Does not use notify(), because "handled" must still send the block. All filters share one raw
// structure, so each sees the data as the one before left it, and may change the bytes, the
// pointer or the length. A filter that sets cbInData to 0 swallows the block.
FilterOutcome FilterSession::sendRawData(const char* data, size_t size)
{
    HTTP_FILTER_RAW_DATA raw{const_cast<char*>(data), static_cast<DWORD>(size), static_cast<DWORD>(size), 0};
    FilterOutcome outcome = FilterOutcome::proceed;
    for (Slot& slot : slots_) {
        if (!slotWants(slot, SF_NOTIFY_SEND_RAW_DATA)) continue;
        const DWORD status = filters_.filters()[slot.ref.index]->call(&slot.context, SF_NOTIFY_SEND_RAW_DATA, &raw);
        if (sink_.broken()) return FilterOutcome::clientLost;
        if (status == SF_STATUS_REQ_NEXT_NOTIFICATION || status == SF_STATUS_REQ_READ_NEXT) continue;
        // Leaves the outcome at proceed: later filters are skipped, but the block is still written
        // below. After a finished or error status it is dropped.
        if (status == SF_STATUS_REQ_HANDLED_NOTIFICATION) break;
        if (status == SF_STATUS_REQ_FINISHED_KEEP_CONN) outcome = FilterOutcome::finishedKeepConn;
        else if (status == SF_STATUS_REQ_FINISHED) outcome = FilterOutcome::finished;
        else outcome = FilterOutcome::error;
        break;
    }
    // What the filters left of the block goes out unless the request ended.
    if (outcome == FilterOutcome::proceed && raw.cbInData > 0 && raw.pvInData != nullptr) {
        if (sink_.write(raw.pvInData, raw.cbInData) != 0) return FilterOutcome::clientLost;
    }
    return outcome;
}

FilterOutcome FilterSession::endOfRequest() { return notify(SF_NOTIFY_END_OF_REQUEST, nullptr); }

void FilterSession::endOfNetSession()
{
    // serve() calls this and the destructor calls it again; the flag, set before the filters run,
    // makes sure they hear of the end once.
    if (ended_) return;
    ended_ = true;
    // Every filter that asked hears of the end, whatever the others answer.
    for (Slot& slot : slots_)
        if (filters_.filters()[slot.ref.index]->wants(SF_NOTIFY_END_OF_NET_SESSION))
            filters_.filters()[slot.ref.index]->call(&slot.context, SF_NOTIFY_END_OF_NET_SESSION, nullptr);
}

BOOL FilterSession::getServerVariable(const char* name, LPVOID buffer, LPDWORD size) const
{
    const std::string key = name;
    if (EqualsNoCase(key, "LOGON_USER")) return CopyValue("", buffer, size);  // the proxy asks no one to log on
    // Both names give the address; no host name is looked up.
    if (EqualsNoCase(key, "REMOTE_ADDR") || EqualsNoCase(key, "REMOTE_HOST"))
        return CopyValue(remoteAddress_, buffer, size);
    if (EqualsNoCase(key, "URL")) return CopyValue(url_, buffer, size);
    SetLastError(ERROR_INVALID_INDEX);
    return FALSE;
}

BOOL FilterSession::getHeader(const char* name, LPVOID buffer, LPDWORD size) const
{
    // Before the first beginRequest() there is no request to read from.
    if (request_ == nullptr) {
        SetLastError(ERROR_INVALID_INDEX);
        return FALSE;
    }
    std::string key = name;
    if (EqualsNoCase(key, "method")) return CopyValue(request_->method(), buffer, size);
    if (EqualsNoCase(key, "url")) return CopyValue(request_->target(), buffer, size);
    if (EqualsNoCase(key, "version"))
        return CopyValue(request_->version() == 10 ? "HTTP/1.0" : "HTTP/1.1", buffer, size);
    // Filters may name a field with its colon, so "Accept:" is looked up as "Accept". The names
    // method, url and version were matched above and give parts of the request line.
    if (!key.empty() && key.back() == ':') key.pop_back();
    if (const std::string* value = request_->field(key)) return CopyValue(*value, buffer, size);
    SetLastError(ERROR_INVALID_INDEX);
    return FALSE;
}

BOOL FilterSession::writeClient(LPVOID buffer, LPDWORD bytes)
{
    // A failed write also marks the sink as broken, so the round that called this filter ends with
    // clientLost whatever status the filter returns.
    const DWORD error = sink_.write(buffer, *bytes);
    if (error != 0) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

BOOL FilterSession::supportFunction(size_t filter, DWORD request, ULONG_PTR value1)
{
    if (request != SF_REQ_DISABLE_NOTIFICATIONS || filter >= slots_.size()) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    // value1 is a mask of SF_NOTIFY_ bits. They are added to those already disabled, affect only
    // the calling filter and last until the next beginRequest().
    slots_[filter].disabled |= static_cast<DWORD>(value1);
    return TRUE;
}

}  // namespace webproxy
