// The console's web server: HTTP/1.1 over TCP, or over TLS, one thread a
// connection (at most a bounded number at once), requests and their bodies
// bounded, idle connections closed. Each request goes to the handler; an
// answer that is an event stream keeps its connection until it ends.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Platform/ConsoleWeb/WebRequest.h"

namespace platform::consoleweb {

struct WebServerOptions {
    std::string address = "127.0.0.1";  // an IPv4 or IPv6 address
    uint16_t port = 0;                   // 0: one the kernel chooses
    // TLS with this certificate chain and key (PEM files); plain HTTP when empty.
    std::string certificateFile;
    std::string keyFile;
    size_t maxConnections = 64;
};

class WebServer {
public:
    using Handler = std::function<WebResponse(const WebRequest&)>;

    // Listening when it returns; null (with the reason) when it cannot.
    static std::unique_ptr<WebServer> Start(const WebServerOptions& options, Handler handler, std::string* error);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    uint16_t Port() const;
    bool Tls() const;
    // Stops accepting, cuts every connection and waits for their threads.
    void Stop();

    class Impl;

private:
    explicit WebServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::consoleweb
