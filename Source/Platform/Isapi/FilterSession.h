// The filters' side of one client connection: a filter context per filter
// (its pFilterContext lives as long as the connection), the notifications of
// each request in their order, the server variables of the request, the
// writes to the client, and the notifications each filter turned off for the
// rest of the request.
#pragma once

#include <string>
#include <vector>

#include "Platform/Isapi/ClientSink.h"
#include "Platform/Isapi/FilterSet.h"
#include "Platform/Isapi/HttpFramer.h"

namespace webproxy {

// What the proxy does after a notification.
enum class FilterOutcome {
    proceed,           // go on as usual
    finishedKeepConn,  // the request is done (a filter answered it); keep the connection
    finished,          // the request is done; close the connection
    error,             // the request failed
    clientLost,        // a write to the client failed
};

class FilterSession {
public:
    FilterSession(const FilterSet& filters, ClientSink& sink, std::string remoteAddress);
    ~FilterSession();
    FilterSession(const FilterSession&) = delete;
    FilterSession& operator=(const FilterSession&) = delete;

    // A new request: every notification is on again.
    void beginRequest(const std::string& url, const HttpFramer* request);

    FilterOutcome preprocHeaders();
    // Hands the block to the filters that still want raw data, then writes
    // what they leave to the client.
    FilterOutcome sendRawData(const char* data, size_t size);
    FilterOutcome endOfRequest();
    // The connection ends (once; the destructor does it when nobody did).
    void endOfNetSession();

    // Some filter still gets this notification in the current request.
    bool anyWants(DWORD notification) const;

    // Filter-context callbacks (public for the C entry points).
    BOOL getServerVariable(const char* name, LPVOID buffer, LPDWORD size) const;
    BOOL getHeader(const char* name, LPVOID buffer, LPDWORD size) const;
    BOOL writeClient(LPVOID buffer, LPDWORD bytes);
    BOOL supportFunction(size_t filter, DWORD request, ULONG_PTR value1);

private:
public:
    // What a filter context's ServerContext names.
    struct SlotRef {
        FilterSession* session = nullptr;
        size_t index = 0;
    };

private:
    struct Slot {
        HTTP_FILTER_CONTEXT context;
        DWORD disabled = 0;
        SlotRef ref;
    };

    bool slotWants(const Slot& slot, DWORD notification) const;
    FilterOutcome notify(DWORD notification, LPVOID data);

    const FilterSet& filters_;
    ClientSink& sink_;
    std::string remoteAddress_;
    std::string url_;
    const HttpFramer* request_ = nullptr;
    std::vector<Slot> slots_;
    bool ended_ = false;
};

}  // namespace webproxy
