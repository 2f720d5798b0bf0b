// Parse-and-regenerate throughput of the HTTP stream parser against copying
// the same bytes block by block, as a ratio: for large bodies (identity and
// chunked) and for many small pipelined messages. The store is in memory, so
// that the parser's own cost shows.
//
//   httpparser_bench [MEGABYTES]
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ParserHarness.h"

using namespace httptest;

namespace {

constexpr size_t kBlock = 64 * 1024;

struct Stream {
    const char* name;
    std::string requests;
    std::string responses;
};

std::string body(size_t size)
{
    std::string text(size, 0);
    for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7919) % 26);
    return text;
}

Stream largeIdentity(size_t size)
{
    return {"large body, Content-Length", "GET /big HTTP/1.1\r\nHost: h\r\n\r\n",
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" + body(size)};
}

Stream largeChunked(size_t size)
{
    std::string chunks;
    const std::string data = body(size);
    for (size_t i = 0; i < size; i += 16384) {
        size_t n = std::min<size_t>(16384, size - i);
        char line[32];
        std::snprintf(line, sizeof line, "%zx\r\n", n);
        chunks += line + data.substr(i, n) + "\r\n";
    }
    return {"large body, chunked", "GET /big HTTP/1.1\r\nHost: h\r\n\r\n",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks + "0\r\n\r\n"};
}

Stream manySmall(size_t total)
{
    Stream stream{"many small messages", "", ""};
    const std::string response = "HTTP/1.1 200 OK\r\nServer: bench\r\nContent-Type: text/plain\r\nSet-Cookie: "
                                 "a=1\r\nContent-Length: 120\r\n\r\n" +
                                 body(120);
    while (stream.responses.size() < total) {
        stream.requests += "GET /item HTTP/1.1\r\nHost: h\r\nAccept: */*\r\n\r\n";
        stream.responses += response;
    }
    return stream;
}

// Blocks in, output pulled after each block, as a relay does.
double parseSeconds(const Stream& stream, std::string* out)
{
    auto start = std::chrono::steady_clock::now();
    Connection c;
    std::vector<BYTE> buffer(kBlock);
    auto pump = [&](HttpParserFacade& facade, const std::string& data) {
        for (size_t i = 0; i < data.size(); i += kBlock) {
            size_t n = std::min(kBlock, data.size() - i);
            facade.nextBlockIn(reinterpret_cast<const BYTE*>(data.data() + i), static_cast<ULONG>(n), 0);
            for (;;) {
                ULONG length = kBlock;
                LONG result = facade.nextBlockOut(buffer.data(), &length);
                out->append(reinterpret_cast<char*>(buffer.data()), length);
                if (result == outNoMessage || result == outNoData || result < 0) break;
            }
        }
    };
    pump(*c.requests, stream.requests);
    pump(*c.responses, stream.responses);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double copySeconds(const Stream& stream, std::string* out)
{
    auto start = std::chrono::steady_clock::now();
    std::vector<BYTE> buffer(kBlock);
    for (const std::string* data : {&stream.requests, &stream.responses}) {
        for (size_t i = 0; i < data->size(); i += kBlock) {
            size_t n = std::min(kBlock, data->size() - i);
            std::memcpy(buffer.data(), data->data() + i, n);
            out->append(reinterpret_cast<char*>(buffer.data()), n);
        }
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv)
{
    const size_t megabytes = argc > 1 ? std::stoul(argv[1]) : 64;
    const size_t size = megabytes << 20;
    std::printf("%-28s %12s %12s %8s\n", "stream", "parse MB/s", "copy MB/s", "ratio");
    for (const Stream& stream : {largeIdentity(size), largeChunked(size), manySmall(size / 8)}) {
        const double bytes = static_cast<double>(stream.requests.size() + stream.responses.size());
        double parse = 1e9, copy = 1e9;
        for (int round = 0; round < 3; ++round) {
            std::string parsed, copied;
            parsed.reserve(static_cast<size_t>(bytes));
            copied.reserve(static_cast<size_t>(bytes));
            parse = std::min(parse, parseSeconds(stream, &parsed));
            copy = std::min(copy, copySeconds(stream, &copied));
        }
        std::printf("%-28s %12.1f %12.1f %8.1f\n", stream.name, bytes / parse / 1e6, bytes / copy / 1e6,
                    parse / copy);
    }
    return 0;
}
