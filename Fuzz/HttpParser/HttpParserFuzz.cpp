// Fuzz target: both directions of a connection through the two facades, in
// blocks and with output pulled in buffers whose sizes the input chooses.
//
// Input: byte 0 output-buffer choice, byte 1 split seed, bytes 2-3 the length
// of the request part (little endian, cut to what is there), then the request
// bytes, then the response bytes.
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "ParserHarness.h"
#include "Platform/Base/Guid.h"

using namespace httptest;

namespace {

void pull(HttpParserFacade& facade, std::vector<BYTE>& buffer, ULONG capacity)
{
    for (int i = 0; i < 100000; ++i) {
        ULONG length = capacity;
        LONG result = facade.nextBlockOut(buffer.data(), &length);
        if (length > capacity) __builtin_trap();
        if (result == outNoMessage || result == outNoData || result < 0) return;
        if (result != outMoreData && result != outMessageDone) __builtin_trap();
    }
    __builtin_trap();  // output that never ends
}

void feedInBlocks(HttpParserFacade& facade, const uint8_t* data, size_t size, std::mt19937& random,
                  std::vector<BYTE>& buffer, ULONG capacity)
{
    for (size_t done = 0; done < size;) {
        size_t n = std::min<size_t>(size - done, 1 + random() % 300);
        // A copy of exactly the block, so that a read past it is caught.
        std::vector<BYTE> block(data + done, data + done + n);
        facade.nextBlockIn(block.data(), static_cast<ULONG>(n), 0);
        done += n;
        pull(facade, buffer, capacity);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4) return 0;
    static const ULONG kCapacities[] = {1, 7, 64, 1024, 8192, 65536};
    const ULONG capacity = kCapacities[data[0] % 6];
    std::mt19937 random(data[1]);
    size_t requestSize = std::min<size_t>(size - 4, data[2] | (data[3] << 8));
    const uint8_t* requests = data + 4;
    const uint8_t* responses = requests + requestSize;
    const size_t responseSize = size - 4 - requestSize;

    Connection c;
    std::vector<BYTE> buffer(capacity);
    feedInBlocks(*c.requests, requests, requestSize, random, buffer, capacity);
    LONG state = c.requests->nextBlockIn(nullptr, 0, 0);
    if (state == pstateFatal) c.responses->AddErrorResponse(c.requests->GetLastErrorResponse());
    if (state == pstateErrorAnswered) c.responses->nextBlockIn(nullptr, 0, 0);
    feedInBlocks(*c.responses, responses, responseSize, random, buffer, capacity);
    if (data[0] & 0x80 && c.responses->getFileCount() > 0) {
        std::string status, header;
        c.responses->getKeepAliveHead(0, &status, &header);
        c.responses->replaceFile(0, "<p>page</p>");
    }
    c.requests->nextBlockIn(nullptr, 0, -1);
    c.responses->nextBlockIn(nullptr, 0, -1);
    for (HttpParserFacade* facade : {c.requests.get(), c.responses.get()}) {
        for (ULONG i = 0; i < facade->getFileCount(); ++i) {
            HttpFileInfoT info;
            if (facade->getFileInfo(i, &info) != S_OK) __builtin_trap();
            if (info.sentLength > info.receivedLength) __builtin_trap();
            // A file let go went out whole and holds no body object.
            if (!facade->parser().publishedMessage(i) &&
                (info.state != fstateComplete || !IsEqualGUID(info.objectID, GUID_NULL) || info.receivedLength != 0)) {
                __builtin_trap();
            }
        }
        pull(*facade, buffer, capacity);
    }
    return 0;
}
