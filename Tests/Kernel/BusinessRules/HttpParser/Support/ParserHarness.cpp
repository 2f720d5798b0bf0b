/*
 * Cuts a stream into blocks, pushes them through a parser facade and collects what comes out. The
 * splits are repeatable for a given seed. A Connection joins two facades over one store, the
 * response side holding a pointer to the request side.
 */
#include "ParserHarness.h"

#include <random>

namespace httptest {

const char* splitName(Split split)
{
    switch (split) {
    case Split::whole: return "whole";
    case Split::byteByByte: return "byteByByte";
    default: return "random";
    }
}

std::vector<size_t> blockSizes(size_t size, Split split, unsigned seed)
{
    std::vector<size_t> sizes;
    if (split == Split::whole) {
        if (size) sizes.push_back(size);
        return sizes;
    }
    std::mt19937 random(seed);
    for (size_t done = 0; done < size;) {
        // Random blocks have 1 to 64 bytes and the last is cut to fit: 100 bytes with draws of 60
        // and 64 give 60 and 40.
        size_t n = split == Split::byteByByte ? 1 : 1 + random() % 64;
        n = std::min(n, size - done);
        sizes.push_back(n);
        done += n;
    }
    return sizes;
}

LONG feed(HttpParserFacade& facade, std::string_view data, Split split, bool last, unsigned seed)
{
    LONG result = 0;
    // Empty data makes no blocks, so without `last` the result stays 0.
    size_t offset = 0;
    for (size_t n : blockSizes(data.size(), split, seed)) {
        result = facade.nextBlockIn(reinterpret_cast<const BYTE*>(data.data() + offset), static_cast<ULONG>(n), 0);
        offset += n;
    }
    if (last) result = facade.nextBlockIn(nullptr, 0, -1);
    return result;
}

Drained drain(HttpParserFacade& facade, ULONG capacity)
{
    Drained drained;
    std::vector<BYTE> buffer(capacity);
    for (;;) {
        // The length goes in as room and comes back as bytes delivered, so it is set anew for each
        // call. Bytes are appended before the result is judged, which keeps those that come with
        // the final one.
        ULONG length = capacity;
        LONG result = facade.nextBlockOut(buffer.data(), &length);
        drained.bytes.append(reinterpret_cast<const char*>(buffer.data()), length);
        if (result == outMessageDone) ++drained.messagesDone;
        if (result == outNoMessage || result == outNoData || result < 0) {
            drained.lastResult = result;
            return drained;
        }
    }
}

Connection::Connection(IFileStore* given) : store(given ? given : &memory)
{
    requests = std::make_unique<HttpParserFacade>(store, nullptr);
    responses = std::make_unique<HttpParserFacade>(store, requests.get());
}

std::string errorResponse(LONG code)
{
    // The code must be one that findReason has a row for.
    const HttpReasonT* row = findReason(code);
    std::string c = std::to_string(code);
    std::string page = "<html>\n<head><title>" + c + " Error</title></head>\n<body>\n<b>" + c + "</b><br>\n" +
                       row->phrase + "\n</body>\n</html>\n";
    return "HTTP/1.1 " + c + " " + row->phrase + "\r\nConnection: Close\r\nContent-Length: " +
           std::to_string(page.size()) + "\r\n\r\n" + page;
}

}  // namespace httptest
