// `platform console --web`: the console's web front end on an address:
// loopback (127.0.0.1 and a port the kernel chooses) unless given, plain
// HTTP there and HTTPS anywhere else (or when asked), every request refused
// without the random token of the address it announces.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Platform/ConsoleWeb/TlsIdentity.h"
#include "Platform/ConsoleWeb/WebConsole.h"
#include "Platform/ConsoleWeb/WebServer.h"

namespace platform::consoleweb {

struct WebFrontEndOptions {
    std::string address = "127.0.0.1:0";  // ADDR:PORT, [IPv6]:PORT, or ADDR alone
    bool https = false;                   // also on loopback
};

// ADDR:PORT split; false when it is not an IP address with a port 0-65535.
bool ParseWebAddress(const std::string& text, std::string* address, uint16_t* port);
// Whether serving there needs TLS: any address but 127.0.0.0/8 and ::1.
bool NeedsTls(const std::string& address);

class WebFrontEnd {
public:
    static std::unique_ptr<WebFrontEnd> Start(mmc::ConsoleHost& console, const WebFrontEndOptions& options,
                                              std::string* error);
    ~WebFrontEnd();

    // What to tell the person: the address to open, and for HTTPS the
    // certificate's fingerprint.
    std::vector<std::string> Announcement() const;
    std::string Url() const;
    void Stop();

private:
    WebFrontEnd() = default;

    std::unique_ptr<WebConsole> console_;
    std::unique_ptr<WebServer> server_;
    std::string host_;
    TlsIdentity identity_;
    std::string token_;
};

}  // namespace platform::consoleweb
