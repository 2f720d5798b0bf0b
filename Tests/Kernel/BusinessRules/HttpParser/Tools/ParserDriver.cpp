// Feeds a captured request stream and response stream of one connection to
// the two facades, as the rules object does, and writes what the parser made
// of them (JSON) and the regenerated streams. Used by the differential test.
//
//   httpparser_driver REQUESTS RESPONSES SPLIT SEED OUT.json OUT.requests OUT.responses
//   SPLIT: whole | bytes | random | interleave (random blocks, output pulled after each)
#include <cstdio>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ParserHarness.h"

using namespace httptest;

namespace {

std::string readAll(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string jsonString(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string hex(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string describe(HttpParserFacade& facade, MemoryFileStore& store, LONG state)
{
    std::string json = "{\"state\": " + std::to_string(state) + ", \"messages\": [";
    for (ULONG i = 0; i < facade.getFileCount(); ++i) {
        const HttpMessage* message = facade.parser().publishedMessage(i);
        HttpFileInfoT info;
        facade.getFileInfo(i, &info);
        if (i) json += ", ";
        json += "{";
        if (message->isRequest()) {
            auto* request = static_cast<const HttpRequest*>(message);
            json += "\"method\": " + jsonString(request->method) + ", \"target\": " + jsonString(request->requestUri);
        } else {
            auto* response = static_cast<const HttpResponse*>(message);
            json += "\"status\": " + std::to_string(response->statusCode) +
                    ", \"reason\": " + jsonString(response->reasonPhrase);
        }
        json += ", \"version\": \"" + std::to_string(message->major) + "." + std::to_string(message->minor) + "\"";
        json += ", \"raw\": " + std::string(message->raw ? "true" : "false");
        json += ", \"truncated\": " + std::string(message->truncated ? "true" : "false");
        json += ", \"complete\": " + std::string(info.state == fstateComplete ? "true" : "false");
        json += ", \"headers\": [";
        for (size_t h = 0; h < message->headers.size(); ++h) {
            if (h) json += ", ";
            json += "[" + jsonString(message->headers[h].name) + ", " + jsonString(message->headers[h].value) + "]";
        }
        json += "], \"body\": \"" + hex(store.content(info.objectID)) + "\"}";
    }
    return json + "]}";
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 8) {
        std::cerr << "usage: httpparser_driver REQUESTS RESPONSES SPLIT SEED OUT.json OUT.requests OUT.responses\n";
        return 2;
    }
    const std::string requests = readAll(argv[1]);
    const std::string responses = readAll(argv[2]);
    const std::string mode = argv[3];
    const unsigned seed = static_cast<unsigned>(std::stoul(argv[4]));
    Connection c;
    Split split = mode == "whole" ? Split::whole : mode == "bytes" ? Split::byteByByte : Split::random;
    std::string outRequests, outResponses;
    LONG requestState = 0, responseState = 0;
    if (mode == "interleave") {
        // Output is pulled after every block, as a relay would: heads then go
        // out before their bodies are whole. The requests come first, so that
        // each response finds the request it answers.
        size_t offset = 0;
        for (size_t n : blockSizes(requests.size(), Split::random, seed)) {
            requestState = c.requests->nextBlockIn(reinterpret_cast<const BYTE*>(requests.data() + offset),
                                                   static_cast<ULONG>(n), 0);
            offset += n;
            outRequests += drain(*c.requests).bytes;
        }
        offset = 0;
        for (size_t n : blockSizes(responses.size(), Split::random, seed + 1)) {
            responseState = c.responses->nextBlockIn(reinterpret_cast<const BYTE*>(responses.data() + offset),
                                                     static_cast<ULONG>(n), 0);
            offset += n;
            outResponses += drain(*c.responses).bytes;
        }
        requestState = c.requests->nextBlockIn(nullptr, 0, -1);
        responseState = c.responses->nextBlockIn(nullptr, 0, -1);
    } else {
        requestState = feed(*c.requests, requests, split, true, seed);
        responseState = feed(*c.responses, responses, split, true, seed + 1);
    }
    outRequests += drain(*c.requests).bytes;
    outResponses += drain(*c.responses).bytes;
    std::ofstream(argv[5]) << "{\"requests\": " << describe(*c.requests, c.memory, requestState)
                           << ", \"responses\": " << describe(*c.responses, c.memory, responseState) << "}\n";
    std::ofstream(argv[6], std::ios::binary) << outRequests;
    std::ofstream(argv[7], std::ios::binary) << outResponses;
    return 0;
}
