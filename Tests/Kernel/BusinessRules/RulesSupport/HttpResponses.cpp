/*
 * Splits received bytes into HTTP responses and builds the requests, responses and bodies that
 * tests send. The reader moves one position through the bytes: status line, fields, then a body
 * whose framing is chosen from the status and fields. Input that stops early isn't an error; what
 * arrived is kept and the response stays incomplete. Bodies depend only on size and seed, so a
 * test can rebuild or hash them for comparison.
 */
#include "HttpResponses.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <random>

namespace rulestest {

namespace {

// The casts matter because tolower is undefined for negative char values.
bool EqualNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The line at `pos` without its CR LF; npos when no whole line is there.
size_t LineEnd(std::string_view bytes, size_t pos) { return bytes.find("\r\n", pos); }

}  // namespace

// A missing field and an empty one both give "", so the reader treats an empty Content-Length as
// absent.
std::string ReceivedResponse::Field(std::string_view name) const
{
    for (const auto& [key, value] : fields)
        if (EqualNoCase(key, name)) return value;
    return "";
}

size_t ReceivedResponse::Count(std::string_view name) const
{
    size_t count = 0;
    for (const auto& field : fields)
        if (EqualNoCase(field.first, name)) ++count;
    return count;
}

std::vector<ReceivedResponse> ReadResponses(std::string_view bytes, const std::vector<size_t>& headAnswers)
{
    std::vector<ReceivedResponse> responses;
    size_t pos = 0;
    while (pos < bytes.size()) {
        ReceivedResponse response;
        size_t end = LineEnd(bytes, pos);
        // Even the status line is cut off: its part is kept as the last response.
        if (end == std::string_view::npos) {
            response.statusLine = std::string(bytes.substr(pos));
            responses.push_back(response);
            break;
        }
        response.statusLine = std::string(bytes.substr(pos, end - pos));
        pos = end + 2;
        bool headDone = false;
        // Ends at the empty line or where no whole line is left; headDone tells the two apart.
        // Fields read before a cut are kept, so tests can inspect a head that is still arriving.
        while ((end = LineEnd(bytes, pos)) != std::string_view::npos) {
            const std::string_view line = bytes.substr(pos, end - pos);
            pos = end + 2;
            if (line.empty()) {
                headDone = true;
                break;
            }
            const size_t colon = line.find(':');
            std::string value(colon == std::string_view::npos ? "" : line.substr(colon + 1));
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            // Without a colon the whole line becomes the name, with an empty value.
            response.fields.emplace_back(std::string(line.substr(0, colon)), value);
        }
        if (!headDone) {
            responses.push_back(response);
            break;
        }
        // "HTTP/1.1 304 Not Modified" gives 304. Without a space, npos + 1 wraps to 0 and atoi
        // reads the line from its start.
        const int status = std::atoi(response.statusLine.substr(response.statusLine.find(' ') + 1).c_str());
        const std::string length = response.Field("Content-Length");
        // The current response isn't pushed yet, so the list's size is its index.
        const bool head = std::find(headAnswers.begin(), headAnswers.end(), responses.size()) != headAnswers.end();
        // Tested before any length field, because a HEAD or 304 answer may announce a length
        // without sending a body, and reading one would swallow the next response.
        if (head || status == 304 || status == 204 || (status >= 100 && status < 200)) {
            response.complete = true;
        } else if (EqualNoCase(response.Field("Transfer-Encoding"), "chunked")) {
            for (;;) {
                end = LineEnd(bytes, pos);
                if (end == std::string_view::npos) break;
                // Sizes are hexadecimal: "1f4" means 500 bytes. Parsing stops at the first other
                // character, such as the semicolon of a chunk extension.
                const unsigned long long size = std::stoull(std::string(bytes.substr(pos, end - pos)), nullptr, 16);
                pos = end + 2;
                if (size == 0) {
                    end = LineEnd(bytes, pos);
                    if (end != std::string_view::npos) pos = end + 2;
                    response.complete = end != std::string_view::npos;
                    break;
                }
                // The chunk needs its data and the closing CR LF; otherwise the rest is kept as
                // body and parsing ends incomplete.
                if (pos + size + 2 > bytes.size()) {
                    response.body += std::string(bytes.substr(pos));
                    pos = bytes.size();
                    break;
                }
                response.body += std::string(bytes.substr(pos, size));
                pos += size + 2;
            }
        } else if (!length.empty()) {
            const size_t want = std::stoull(length);
            // substr stops at the end of the bytes: with 10 announced and 4 there, the body has 4
            // and stays incomplete.
            response.body = std::string(bytes.substr(pos, want));
            response.complete = response.body.size() == want;
            pos += response.body.size();
        } else {
            // Without framing the body takes all remaining bytes, so nothing after it is read as
            // another response.
            response.body = std::string(bytes.substr(pos));
            pos = bytes.size();
            response.complete = true;
        }
        responses.push_back(response);
    }
    return responses;
}

// Each line in `extra` must bring its own CR LF, since Content-Length follows directly.
std::string Response(const std::string& body, const std::string& type, const std::string& extra)
{
    return "HTTP/1.1 200 OK\r\nServer: test-origin\r\nContent-Type: " + type + "\r\n" + extra +
           "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: keep-alive\r\n\r\n" + body;
}

// Ten bytes in chunks of 4 go out as 4, 4 and 2, then the zero chunk; an empty body sends just the
// zero chunk. The chunk size must not be 0.
std::string ChunkedResponse(const std::string& body, size_t chunk)
{
    std::string out = "HTTP/1.1 200 OK\r\nServer: test-origin\r\nContent-Type: text/plain\r\n"
                      "Transfer-Encoding: chunked\r\n\r\n";
    for (size_t offset = 0; offset < body.size(); offset += chunk) {
        const size_t size = std::min(chunk, body.size() - offset);
        char line[32];
        std::snprintf(line, sizeof line, "%zx\r\n", size);
        out += line + body.substr(offset, size) + "\r\n";
    }
    return out + "0\r\n\r\n";
}

std::string Request(const std::string& path, const std::string& host)
{
    return "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nUser-Agent: test-client\r\nAccept: */*\r\n\r\n";
}

// The same seed gives the same letters, so a shorter body is a prefix of a longer one.
std::string CleanBody(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string body(size, '\0');
    for (char& c : body) c = static_cast<char>('a' + random() % 26);
    return body;
}

std::string Sha256(std::string_view bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    std::string hex;
    char byte[3];
    for (unsigned int i = 0; i < size; ++i) {
        std::snprintf(byte, sizeof byte, "%02x", digest[i]);
        hex += byte;
    }
    return hex;
}

}  // namespace rulestest
