/*
 * Splits a filter's server text into the bare address and the whole text, and joins the whole text
 * with a url into a history key. A text that does not fit a known form is not rejected: its
 * address stays equal to the whole text.
 */
#include "Kernel/BusinessRules/ServerText.h"

namespace rules {

namespace {

// Five characters are enough for the highest port, 65535. An empty text fails, so "host:" keeps
// its colon.
bool AllDigits(std::u16string_view text)
{
    if (text.empty() || text.size() > 5) return false;
    for (char16_t c : text)
        if (c < u'0' || c > u'9') return false;
    return true;
}

}  // namespace

ServerText SplitServerText(std::u16string_view text)
{
    ServerText server{std::u16string(text), std::u16string(text)};
    if (!text.empty() && text.front() == u'[') {
        // "[v6]" or "[v6]:port"
        const size_t close = text.find(u']');
        if (close == std::u16string_view::npos) return server;
        // In "[2001:db8::1]:80" the bracket closes at index 12, so the address is the 11
        // characters from index 1.
        const std::u16string_view rest = text.substr(close + 1);
        if (rest.empty() || (rest.front() == u':' && AllDigits(rest.substr(1))))
            server.address = std::u16string(text.substr(1, close - 1));
        return server;
    }
    // One colon only: "host:port". More colons are an IPv6 address without
    // brackets, which carries no port.
    const size_t colon = text.find(u':');
    if (colon == std::u16string_view::npos || text.find(u':', colon + 1) != std::u16string_view::npos) return server;
    if (AllDigits(text.substr(colon + 1))) server.address = std::u16string(text.substr(0, colon));
    return server;
}

std::u16string HistoryKey(const ServerText& server, std::u16string_view url)
{
    std::u16string key = server.whole;
    key += u' ';
    key += url;
    return key;
}

}  // namespace rules
