// The parts of a request target that the proxy acts on: the absolute form of
// a forward-proxy request (http://authority/path) and the authority form of
// CONNECT (host:port). The authority is read as RFC 3986 has it: user
// information up to the last '@' is not the host, and an IPv6 literal sits in
// brackets; so the server the proxy connects to is the one a filter judges
// from the same URL.
#pragma once

#include <string>
#include <string_view>

namespace webproxy {

struct Authority {
    std::string host;  // without brackets
    std::string port;  // digits; the scheme's default when the URL has none
};

// "host:port", "[v6]:port", with an optional user part before '@'. False for
// an empty host, a bad port or an unclosed bracket.
bool ParseAuthority(std::string_view text, std::string_view defaultPort, Authority* out);

struct AbsoluteUrl {
    Authority authority;
    std::string originForm;  // "/path?query", "/" when empty; no fragment
    std::string hostHeader;  // the authority without user information
};

// Only the http scheme (any case). False when the text is not an absolute
// http URL.
bool ParseAbsoluteUrl(std::string_view target, AbsoluteUrl* out);

}  // namespace webproxy
