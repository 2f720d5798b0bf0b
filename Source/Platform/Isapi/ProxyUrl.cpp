/*
 * Splits request targets by narrowing string views and copies into the result only after the
 * checks pass, so a failed parse leaves the output untouched. ParseAbsoluteUrl cuts the authority
 * out of the URL and hands it to ParseAuthority, which can also be called directly with a default
 * port.
 */
#include "Platform/Isapi/ProxyUrl.h"

#include <cctype>

namespace webproxy {

namespace {

// Accepts a port from 1 to 65535. The limit of five characters keeps stoul from overflowing:
// "99999" converts and is then refused, while "00080" passes and stays as written.
bool AllDigits(std::string_view text)
{
    if (text.empty() || text.size() > 5) return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return std::stoul(std::string(text)) <= 65535 && std::stoul(std::string(text)) > 0;
}

bool HostCharactersOk(std::string_view host)
{
    for (char c : host) {
        const auto u = static_cast<unsigned char>(c);
        // Names, IPv4 and IPv6 literals (and zone ids); nothing that could
        // end the host early for another reader of the same text.
        if (!(std::isalnum(u) || c == '.' || c == '-' || c == '_' || c == ':' || c == '%')) return false;
    }
    return !host.empty();
}

}  // namespace

bool ParseAuthority(std::string_view text, std::string_view defaultPort, Authority* out)
{
    // The last '@' counts: "a@b@host:81" leaves "host:81".
    const size_t at = text.rfind('@');
    if (at != std::string_view::npos) text.remove_prefix(at + 1);
    std::string_view host;
    std::string_view port;
    if (!text.empty() && text.front() == '[') {
        // For "[::1]:8080" the bracket closes at index 4, so the host is "::1", the rest ":8080"
        // and the port "8080". Anything but a colon after the bracket is refused.
        const size_t close = text.find(']');
        if (close == std::string_view::npos) return false;
        host = text.substr(1, close - 1);
        std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return false;
            port = rest.substr(1);
        }
    } else {
        // An IPv6 literal without brackets fails: "fe80::1" splits into "fe80" and ":1", which is
        // no port.
        const size_t colon = text.find(':');
        host = text.substr(0, colon);
        if (colon != std::string_view::npos) port = text.substr(colon + 1);
        if (host.find(':') != std::string_view::npos) return false;
    }
    // Covers both "host" and "host:".
    if (port.empty()) port = defaultPort;
    if (!HostCharactersOk(host) || !AllDigits(port)) return false;
    out->host = std::string(host);
    out->port = std::string(port);
    return true;
}

bool ParseAbsoluteUrl(std::string_view target, AbsoluteUrl* out)
{
    constexpr std::string_view kScheme = "http://";
    if (target.size() < kScheme.size()) return false;
    for (size_t i = 0; i < kScheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(target[i])) != kScheme[i]) return false;
    std::string_view rest = target.substr(kScheme.size());
    // A query or fragment may follow the authority without a slash, so all three characters end
    // it.
    const size_t end = rest.find_first_of("/?#");
    const std::string_view authority = rest.substr(0, end);
    // Some readers end an authority at a backslash: one that holds one is
    // refused rather than read two ways.
    if (authority.find('\\') != std::string_view::npos) return false;
    std::string_view path = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    if (!ParseAuthority(authority, "80", &out->authority)) return false;
    const size_t fragment = path.find('#');
    if (fragment != std::string_view::npos) path = path.substr(0, fragment);
    out->originForm = path.empty() || path.front() != '/' ? "/" + std::string(path) : std::string(path);
    const size_t at = authority.rfind('@');
    out->hostHeader = std::string(at == std::string_view::npos ? authority : authority.substr(at + 1));
    return true;
}

}  // namespace webproxy
