/*
 * Puts the web front end together from an address, a TLS identity when one is needed, an access
 * token, the request handler and the server. Start builds these in that order and returns null
 * with a reason as soon as one fails. Url and Announcement read what Start stored, so they need a
 * front end that started successfully.
 */
#include "Platform/ConsoleWeb/WebFrontEnd.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdlib>

#include "Platform/Base/Machine.h"
#include "Platform/Base/Strings.h"

namespace platform::consoleweb {
namespace {

bool Fail(std::string* error, std::string reason)
{
    if (error) *error = std::move(reason);
    return false;
}

bool Unspecified(const std::string& address) { return address == "0.0.0.0" || address == "::"; }

// The buffer starts zeroed and its last byte is never offered to gethostname, so a name cut short
// is still terminated.
std::string HostName()
{
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || !name[0]) return "localhost";
    return name;
}

}  // namespace

// Brackets allow a port after an IPv6 address: "[::1]:8443" gives "::1" and 8443. Without them,
// only a single colon separates a port, so "::1" is all address and gets port 0. The outputs are
// written only on success.
bool ParseWebAddress(const std::string& text, std::string* address, uint16_t* port)
{
    std::string host = text;
    std::string portText = "0";
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos) return false;
        host = text.substr(1, close - 1);
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':') return false;
            portText = text.substr(close + 2);
        }
    } else if (const size_t colon = text.rfind(':'); colon != std::string::npos && text.find(':') == colon) {
        host = text.substr(0, colon);
        portText = text.substr(colon + 1);
    }
    unsigned char bytes[16];
    if (inet_pton(AF_INET, host.c_str(), bytes) != 1 && inet_pton(AF_INET6, host.c_str(), bytes) != 1) return false;
    // Five digits at most keep the number within range of strtoul; 65536 to 99999 are refused by
    // the check that follows.
    if (portText.empty() || portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long number = std::strtoul(portText.c_str(), nullptr, 10);
    if (number > 65535) return false;
    *address = host;
    *port = static_cast<uint16_t>(number);
    return true;
}

bool NeedsTls(const std::string& address)
{
    in_addr v4{};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) != 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) return !IN6_IS_ADDR_LOOPBACK(&v6);
    return true;
}

std::unique_ptr<WebFrontEnd> WebFrontEnd::Start(mmc::ConsoleHost& console, const WebFrontEndOptions& options,
                                                std::string* error)
{
    std::unique_ptr<WebFrontEnd> frontEnd(new WebFrontEnd());
    WebServerOptions server;
    if (!ParseWebAddress(options.address, &server.address, &server.port)) {
        Fail(error, "not an address to serve on (ADDR:PORT): " + options.address);
        return nullptr;
    }
    // A browser can't usefully open an unspecified address, so the machine's name stands in for it
    // in the URL and the certificate.
    frontEnd->host_ = Unspecified(server.address) ? HostName() : server.address;
    if (options.https || NeedsTls(server.address)) {
        std::vector<std::string> names = {frontEnd->host_, HostName(), "localhost", "127.0.0.1"};
        if (!LoadOrMakeTlsIdentity(names, &frontEnd->identity_, error)) return nullptr;
        server.certificateFile = frontEnd->identity_.certificateFile;
        server.keyFile = frontEnd->identity_.keyFile;
    }
    AccessToken token = AccessToken::Make();
    if (token.Text().empty()) {
        Fail(error, "no random bytes for the access token");
        return nullptr;
    }
    frontEnd->token_ = token.Text();
    frontEnd->console_ = std::make_unique<WebConsole>(console, std::move(token));
    // The server's handler keeps this plain pointer, so the WebConsole must live until the server
    // has stopped.
    WebConsole* handler = frontEnd->console_.get();
    frontEnd->server_ =
        WebServer::Start(server, [handler](const WebRequest& request) { return handler->Handle(request); }, error);
    if (!frontEnd->server_) return nullptr;
    return frontEnd;
}

WebFrontEnd::~WebFrontEnd() { Stop(); }

// The order matters: event streams wait for model changes, not on their sockets, so the console
// must wake them before the server waits for its connections to end. The null checks cover a Start
// that failed partway.
void WebFrontEnd::Stop()
{
    if (console_) console_->Stop();
    if (server_) server_->Stop();
}

std::string WebFrontEnd::Url() const
{
    // Only an IPv6 address contains a colon, and a URL needs brackets around it to tell it from
    // the port.
    const bool v6 = host_.find(':') != std::string::npos;
    return std::string(server_->Tls() ? "https" : "http") + "://" + (v6 ? "[" + host_ + "]" : host_) + ":" +
           std::to_string(server_->Port()) + "/?token=" + token_;
}

std::vector<std::string> WebFrontEnd::Announcement() const
{
    std::vector<std::string> lines;
    if (server_->Tls()) {
        lines.push_back(std::string("certificate ") + (identity_.madeNow ? "made: " : "") + identity_.certificateFile);
        lines.push_back("certificate SHA-256 fingerprint: " + identity_.fingerprint);
    }
    lines.push_back("console: " + Url());
    return lines;
}

}  // namespace platform::consoleweb
