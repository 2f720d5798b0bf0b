// The server text that a filter passes to a rules object: the server's
// address as the filter connected to it, optionally followed by ":" and the
// port ("192.0.2.7:8080", "[2001:db8::1]:80", or just "192.0.2.7"). The
// configuration client matches trusted servers on the address alone; the
// scan history is keyed by the whole text with the address the client asked
// for, so that a verdict is only ever reused for the same server.
#pragma once

#include <string>
#include <string_view>

namespace rules {

struct ServerText {
    std::u16string address;  // without the port; brackets of an IPv6 address removed
    std::u16string whole;    // as given
};

ServerText SplitServerText(std::u16string_view text);

// The history's key of a response: the whole server text, a space (which
// neither an address nor a port contains), and the url of the response.
std::u16string HistoryKey(const ServerText& server, std::u16string_view url);

}  // namespace rules
