// One client connection of the proxy, served on its own thread: requests one
// after another (keep-alive), each fetched over the proxy's own connection to
// the origin server (kept while the client keeps asking the same server) with
// the filters' notifications around it, and CONNECT tunnels relayed without
// them.
#pragma once

#include <string>

#include "Platform/Isapi/ClientSink.h"
#include "Platform/Isapi/FilterSession.h"
#include "Platform/Isapi/HttpFramer.h"
#include "Platform/Isapi/ProxyLog.h"
#include "Platform/Isapi/ProxyOptions.h"
#include "Platform/Isapi/ProxySocket.h"
#include "Platform/Isapi/ProxyUrl.h"

namespace webproxy {

class ClientConnection {
public:
    ClientConnection(ProxySocket client, const FilterSet& filters, const ProxyOptions& options, ProxyLog& log);
    ~ClientConnection();
    ClientConnection(const ClientConnection&) = delete;
    ClientConnection& operator=(const ClientConnection&) = delete;

    // Serves the connection until it ends; the socket closes (or is reset,
    // after a cut response) when the object goes.
    void serve();

private:
    enum class Next { keep, close, abort };
    class Exchange;
    friend class Exchange;

    // The head of the next request, with the body bytes that came with it in
    // *message. False when the connection ended or timed out first.
    bool readRequestHead(HttpFramer& request, std::string* message);
    Next serveRequest(HttpFramer& request, std::string& message);
    Next tunnel(const HttpFramer& request);
    // A reply of the proxy's own, sent before any filter saw the request.
    Next refuse(int status, const std::string& reason, const std::string& text);
    // The request failed after its notifications began.
    Next fail();
    // Reads and drops the rest of a request body a filter answered.
    bool discardBody(HttpFramer& request);

    ProxySocket client_;
    const ProxyOptions& options_;
    ProxyLog& log_;
    std::string peer_;
    ClientSink sink_;
    FilterSession session_;
    std::string in_;  // client bytes that belong to later requests
    ProxySocket origin_;
    std::string originKey_;  // host:port of origin_
    bool abortOnClose_ = false;
};

}  // namespace webproxy
