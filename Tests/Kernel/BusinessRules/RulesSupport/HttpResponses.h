// Reads the responses a client received back out of its bytes (status line,
// fields, and the body framed by Content-Length, by chunks or by the end of
// the bytes), and builds the response streams that the tests send.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace rulestest {

struct ReceivedResponse {
    std::string statusLine;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string body;
    bool complete = false;  // the body reached the end its framing announced
    // The value of the first field of that name (any case), or "".
    std::string Field(std::string_view name) const;
    size_t Count(std::string_view name) const;
};

// The responses in `bytes`, in order; the responses whose index is in
// `headAnswers` answer HEAD requests and have no body. The last one may be
// incomplete.
std::vector<ReceivedResponse> ReadResponses(std::string_view bytes, const std::vector<size_t>& headAnswers = {});

// A response with a body of `body` and a Content-Length.
std::string Response(const std::string& body, const std::string& type = "application/octet-stream",
                     const std::string& extra = "");
// The same with chunked framing, in chunks of `chunk` bytes.
std::string ChunkedResponse(const std::string& body, size_t chunk);
// A request for `path` (GET), kept alive.
std::string Request(const std::string& path, const std::string& host = "www.example.com");

// A body of `size` bytes that scans clean and compresses poorly.
std::string CleanBody(size_t size, unsigned seed = 1);
// Hex SHA-256 of the bytes (OpenSSL), for byte-exact comparisons.
std::string Sha256(std::string_view bytes);

}  // namespace rulestest
