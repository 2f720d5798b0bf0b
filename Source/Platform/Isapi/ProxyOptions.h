// The proxy's limits and waits. Every wait is bounded, so that no client or
// server can hold a connection's thread for ever.
#pragma once

#include <cstddef>

namespace webproxy {

struct ProxyOptions {
    int idleTimeoutMs = 60000;      // a kept-alive client's next request
    int ioTimeoutMs = 120000;       // the next bytes inside a message, and each write
    int connectTimeoutMs = 30000;   // connecting to an origin server
    int tunnelIdleMs = 600000;      // a CONNECT tunnel with no bytes either way
    size_t requestHeadLimit = 64u << 10;
    size_t responseHeadLimit = 1u << 20;
    size_t maxConnections = 2048;   // clients served at once; more are answered 503
};

}  // namespace webproxy
