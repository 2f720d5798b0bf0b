// Everything the proxy sends to a client, whether relayed or written by a
// filter, goes through here: the sink follows the framing of what was sent,
// so that the proxy knows whether the client got a whole response (it may
// then keep the connection) or a cut one (the connection is then reset, so
// that the client sees an error rather than a short file).
#pragma once

#include <cstdint>
#include <memory>

#include "Platform/Isapi/HttpFramer.h"
#include "Platform/Isapi/ProxySocket.h"

namespace webproxy {

class ClientSink {
public:
    ClientSink(ProxySocket& socket, int timeoutMs) : socket_(socket), timeoutMs_(timeoutMs) {}

    // A new response begins; `noBody` for a response to HEAD.
    void beginResponse(bool noBody);
    // 0, or the socket error.
    DWORD write(const void* data, size_t size);

    std::uint64_t sent() const { return sent_; }
    // The bytes sent form one whole response (interim responses aside).
    bool complete() const;
    // What was sent asks for the end of the connection: its framing runs to
    // the end of the stream, it says so, or it could not be followed.
    bool mustClose() const;
    bool broken() const { return broken_; }

private:
    void follow(const char* data, size_t size);

    ProxySocket& socket_;
    int timeoutMs_;
    bool noBody_ = false;
    std::unique_ptr<HttpFramer> framer_;
    std::uint64_t sent_ = 0;
    bool overrun_ = false;  // bytes after the end of the response
    bool broken_ = false;
};

}  // namespace webproxy
