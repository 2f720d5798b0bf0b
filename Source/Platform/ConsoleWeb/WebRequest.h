// What the console's web front end hands between its server and its
// application: a request as it arrived, and the answer to it, or a stream of
// server-sent events.
#pragma once

#include <functional>
#include <map>
#include <string>

namespace platform::consoleweb {

struct WebRequest {
    std::string method;  // "GET", "POST", ...
    std::string path;    // without the query
    std::map<std::string, std::string> query;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

// Writes one event to the stream; false once the peer is gone.
using EventWriter = std::function<bool(const std::string& data)>;

struct WebResponse {
    int status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;
    // When set, the answer is an event stream: the server sends its head and
    // then runs this until it returns (the peer left, or the server stops).
    std::function<void(const EventWriter&)> events;

    static WebResponse Text(int status, std::string text);
};

// Form fields of an "application/x-www-form-urlencoded" text (also a query).
std::map<std::string, std::string> ParseFormFields(std::string_view text);

}  // namespace platform::consoleweb
