// Feeds a captured request stream and response stream of one connection to
// the two facades, as the rules object does, and writes what the parser made
// of them (JSON) and the regenerated streams. Used by the differential test.
//
//   httpparser_driver REQUESTS RESPONSES SPLIT SEED OUT.json OUT.requests OUT.responses
//   SPLIT: whole | bytes | random | interleave (random blocks, output pulled after each)
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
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

// What the parser made of each message, taken while its record is there: a
// record is let go once the message went out. Taken again before every pull,
// so that what is kept is the message as it was when it went out.
class Messages {
public:
    void Take(HttpParserFacade& facade, MemoryFileStore& store)
    {
        for (ULONG i = 0; i < facade.getFileCount(); ++i) {
            const HttpMessage* message = facade.parser().publishedMessage(i);
            if (message) described_[i] = Describe(facade, store, i, *message);
        }
    }
    std::string Json(HttpParserFacade& facade, LONG state) const
    {
        std::string json = "{\"state\": " + std::to_string(state) + ", \"messages\": [";
        for (ULONG i = 0; i < facade.getFileCount(); ++i) {
            if (i) json += ", ";
            const auto it = described_.find(i);
            json += it == described_.end() ? "{\"missing\": true}" : it->second;
        }
        return json + "]}";
    }

private:
    static std::string Describe(HttpParserFacade& facade, MemoryFileStore& store, ULONG i, const HttpMessage& message)
    {
        HttpFileInfoT info;
        facade.getFileInfo(i, &info);
        std::string json = "{";
        if (message.isRequest()) {
            auto& request = static_cast<const HttpRequest&>(message);
            json += "\"method\": " + jsonString(request.method) + ", \"target\": " + jsonString(request.requestUri);
        } else {
            auto& response = static_cast<const HttpResponse&>(message);
            json += "\"status\": " + std::to_string(response.statusCode) +
                    ", \"reason\": " + jsonString(response.reasonPhrase);
        }
        json += ", \"version\": \"" + std::to_string(message.major) + "." + std::to_string(message.minor) + "\"";
        json += ", \"raw\": " + std::string(message.raw ? "true" : "false");
        json += ", \"truncated\": " + std::string(message.truncated ? "true" : "false");
        json += ", \"complete\": " + std::string(info.state == fstateComplete ? "true" : "false");
        json += ", \"headers\": [";
        for (size_t h = 0; h < message.headers.size(); ++h) {
            if (h) json += ", ";
            json += "[" + jsonString(std::string(message.headers[h].name)) + ", " + jsonString(std::string(message.headers[h].value)) + "]";
        }
        return json + "], \"body\": \"" + hex(store.content(info.objectID)) + "\"}";
    }

    std::map<ULONG, std::string> described_;
};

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
    Messages requestMessages, responseMessages;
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
            requestMessages.Take(*c.requests, c.memory);
            outRequests += drain(*c.requests).bytes;
        }
        offset = 0;
        for (size_t n : blockSizes(responses.size(), Split::random, seed + 1)) {
            responseState = c.responses->nextBlockIn(reinterpret_cast<const BYTE*>(responses.data() + offset),
                                                     static_cast<ULONG>(n), 0);
            offset += n;
            responseMessages.Take(*c.responses, c.memory);
            outResponses += drain(*c.responses).bytes;
        }
        requestState = c.requests->nextBlockIn(nullptr, 0, -1);
        responseState = c.responses->nextBlockIn(nullptr, 0, -1);
    } else {
        requestState = feed(*c.requests, requests, split, true, seed);
        responseState = feed(*c.responses, responses, split, true, seed + 1);
    }
    requestMessages.Take(*c.requests, c.memory);
    responseMessages.Take(*c.responses, c.memory);
    outRequests += drain(*c.requests).bytes;
    outResponses += drain(*c.responses).bytes;
    std::ofstream(argv[5]) << "{\"requests\": " << requestMessages.Json(*c.requests, requestState)
                           << ", \"responses\": " << responseMessages.Json(*c.responses, responseState) << "}\n";
    std::ofstream(argv[6], std::ios::binary) << outRequests;
    std::ofstream(argv[7], std::ios::binary) << outResponses;
    return 0;
}
