// Feeds streams to parser facades in chosen block splits and drains their
// output, as the rules object does.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "Kernel/BusinessRules/HttpParser/HttpParserFacade.h"
#include "TestFileStores.h"

namespace httptest {

enum class Split { whole, byteByByte, random };
const char* splitName(Split split);


// The block sizes in which `size` bytes arrive.
std::vector<size_t> blockSizes(size_t size, Split split, unsigned seed);

// Feeds the data in blocks, then (when `last`) an empty last block. Returns
// the result of the last call.
LONG feed(HttpParserFacade& facade, std::string_view data, Split split, bool last, unsigned seed = 7);

struct Drained {
    std::string bytes;
    int messagesDone = 0;
    LONG lastResult = 0;  // outNoMessage, outNoData or a negative cut
};
Drained drain(HttpParserFacade& facade, ULONG capacity = 8192);

// A connection's two facades over one store, as the rules object makes them.
struct Connection {
    explicit Connection(IFileStore* store = nullptr);
    MemoryFileStore memory;
    IFileStore* store;
    std::unique_ptr<HttpParserFacade> requests;
    std::unique_ptr<HttpParserFacade> responses;
};

std::string errorResponse(LONG code);

inline void PrintTo(Split split, std::ostream* os) { *os << splitName(split); }

}  // namespace httptest
