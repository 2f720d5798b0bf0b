// Parse-and-regenerate throughput of the HTTP stream parser, as a ratio to
// the least any relay that keeps bodies in the store must do: write the same
// bytes once into an object of the same store and read them back once, in
// the same blocks. Streams: a large body with a length, a large chunked body,
// and many small pipelined messages on one connection (also counted in
// messages per second, requests and responses each counting one, per wall
// second and per second of the thread's CPU time, with the share of the wall
// time the thread had a core). Output is
// pulled after every block, as a relay does, and checked against the input.
// The store is the tests' store in memory, so that the parser's own cost
// shows. Each side runs once untimed, then timed rounds run in pairs, one of
// each side in alternating order; the ratio is the median of the pairs'
// ratios, the rates printed the medians of each side's rounds.
//
//   httpparser_bench --help
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BenchOptions.h"
#include "ParserHarness.h"

using namespace httptest;
using Clock = std::chrono::steady_clock;

namespace {

struct OptionsT {
    unsigned megabytes = 64;
    unsigned rounds = 7;
    unsigned block = 64 * 1024;
    bool streams[3] = {true, true, true};  // identity, chunked, small
};
const char* const kStreamNames[] = {"identity", "chunked", "small"};

struct StreamT {
    const char* name;
    std::string requests;
    std::string responses;
    size_t messages = 0;           // requests and responses
    std::string expectedRequests;  // what the parser must hand out
    std::string expectedResponses;
};

struct TimedT {
    double seconds = 0;
    double cpuSeconds = 0;  // of this thread, the only one of either side
    size_t storePeak = 0;  // bytes the store held at most
    bool correct = true;
};

std::string Body(size_t size)
{
    std::string text(size, 0);
    for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7919) % 26);
    return text;
}

const std::string kGet = "GET /big HTTP/1.1\r\nHost: h\r\n\r\n";

StreamT LargeIdentity(size_t size)
{
    StreamT s{"large body, Content-Length", kGet,
              "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" + Body(size), 2, "", ""};
    s.expectedRequests = s.requests;
    s.expectedResponses = s.responses;
    return s;
}

StreamT LargeChunked(size_t size)
{
    std::string chunks;
    const std::string data = Body(size);
    for (size_t i = 0; i < size; i += 16384) {
        const size_t n = std::min<size_t>(16384, size - i);
        char line[32];
        std::snprintf(line, sizeof line, "%zx\r\n", n);
        chunks += line + data.substr(i, n) + "\r\n";
    }
    StreamT s{"large body, chunked", kGet,
              "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks + "0\r\n\r\n", 2, "", ""};
    s.expectedRequests = s.requests;
    // The head goes out before the body's end: the body keeps chunked
    // framing, re-chunked as it arrives; what is checked is its data.
    s.expectedResponses = data;
    return s;
}

StreamT ManySmall(size_t total)
{
    StreamT s{"many small messages", "", "", 0, "", ""};
    const std::string request = "GET /item HTTP/1.1\r\nHost: h\r\nAccept: */*\r\n\r\n";
    const std::string response = "HTTP/1.1 200 OK\r\nServer: bench\r\nContent-Type: text/plain\r\nSet-Cookie: "
                                 "a=1\r\nContent-Length: 120\r\n\r\n" +
                                 Body(120);
    while (s.responses.size() < total) {
        s.requests += request;
        s.responses += response;
        s.messages += 2;
    }
    s.expectedRequests = s.requests;
    s.expectedResponses = s.responses;
    return s;
}

// The data of a chunked body as the receiver decodes it.
std::string Dechunk(const std::string& regenerated)
{
    const size_t headEnd = regenerated.find("\r\n\r\n");
    if (headEnd == std::string::npos) return {};
    std::string data;
    size_t at = headEnd + 4;
    for (;;) {
        const size_t lineEnd = regenerated.find("\r\n", at);
        if (lineEnd == std::string::npos) return {};
        const size_t size = std::strtoull(regenerated.c_str() + at, nullptr, 16);
        at = lineEnd + 2;
        if (size == 0) return data;
        data.append(regenerated, at, size);
        at += size + 2;
    }
}

// Room for the output, its memory already touched, so that neither side's
// time counts the first touch of fresh pages.
void Prepare(std::string* out, size_t size)
{
    out->resize(size);
    out->clear();
}

// Blocks in, output pulled after each block, as a relay does.
TimedT Parse(const StreamT& stream, size_t block, bool chunked)
{
    std::string outRequests, outResponses;
    Prepare(&outRequests, stream.requests.size());
    Prepare(&outResponses, stream.responses.size() + stream.responses.size() / 64);
    TimedT timed;
    const double cpuStart = bench::ThreadCpuSeconds();
    const auto start = Clock::now();
    {
        Connection c;
        std::vector<BYTE> buffer(block);
        auto pump = [&](HttpParserFacade& facade, const std::string& data, std::string* out) {
            for (size_t i = 0; i < data.size(); i += block) {
                const size_t n = std::min(block, data.size() - i);
                facade.nextBlockIn(reinterpret_cast<const BYTE*>(data.data() + i), static_cast<ULONG>(n), 0);
                for (;;) {
                    ULONG length = static_cast<ULONG>(block);
                    const LONG result = facade.nextBlockOut(buffer.data(), &length);
                    out->append(reinterpret_cast<const char*>(buffer.data()), length);
                    if (result == outNoMessage || result == outNoData || result < 0) break;
                }
                timed.storePeak = std::max(timed.storePeak, c.memory.bytesStored());
            }
        };
        pump(*c.requests, stream.requests, &outRequests);
        pump(*c.responses, stream.responses, &outResponses);
    }
    timed.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    timed.cpuSeconds = bench::ThreadCpuSeconds() - cpuStart;
    timed.correct = outRequests == stream.expectedRequests &&
                    (chunked ? Dechunk(outResponses) : outResponses) == stream.expectedResponses;
    return timed;
}

// The same bytes written once into one object of the same store and read
// back once, in the same blocks.
TimedT WriteAndRead(const StreamT& stream, size_t block)
{
    std::string out;
    Prepare(&out, stream.requests.size() + stream.responses.size());
    TimedT timed;
    const double cpuStart = bench::ThreadCpuSeconds();
    const auto start = Clock::now();
    {
        MemoryFileStore store;
        std::vector<BYTE> buffer(block);
        for (const std::string* data : {&stream.requests, &stream.responses}) {
            GUID object{}, handle{};
            store.createFile(&object);
            store.openFile(object, 3, &handle);
            ULONGLONG written = 0, read = 0;
            for (size_t i = 0; i < data->size(); i += block) {
                const ULONG n = static_cast<ULONG>(std::min(block, data->size() - i));
                store.writeFile(handle, written, reinterpret_cast<const BYTE*>(data->data() + i), n);
                written += n;
                ULONG length = n;
                store.readFile(handle, read, buffer.data(), &length);
                read += length;
                out.append(reinterpret_cast<const char*>(buffer.data()), length);
                timed.storePeak = std::max(timed.storePeak, store.bytesStored());
            }
            store.closeFile(handle);
            store.deleteFile(&object);
        }
    }
    timed.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    timed.cpuSeconds = bench::ThreadCpuSeconds() - cpuStart;
    timed.correct = out == stream.requests + stream.responses;
    return timed;
}

void Usage(FILE* out)
{
    std::fprintf(out,
                 "usage: httpparser_bench [--megabytes N] [--rounds N] [--block BYTES] [--streams LIST] [--help]\n"
                 "  --megabytes N   size of each large body; the small messages make an eighth of it (default 64)\n"
                 "  --rounds N      timed pairs of rounds; the median ratio counts (default 7)\n"
                 "  --block BYTES   size of the blocks in and of the output buffer (default 65536)\n"
                 "  --streams LIST  among identity, chunked and small, comma separated (default all three)\n"
                 "Prints, last, for each stream the ratio of the parser's throughput to writing and\n"
                 "reading the same bytes once through the same store, and the small messages a second\n"
                 "against 1,000,000 (per wall and per CPU second).\n");
}

// -1 to run, else the exit code.
int ParseArguments(int argc, char** argv, OptionsT* options)
{
    using bench::Taken;
    return bench::ReadOptions(argc, argv, "httpparser_bench", Usage, [&](const std::string& name, const std::string& value) {
        bool ok = false;
        if (name == "--megabytes") ok = bench::ParseNumber(value, 1, 4096, &options->megabytes);
        else if (name == "--rounds") ok = bench::ParseNumber(value, 1, 1000, &options->rounds);
        else if (name == "--block") ok = bench::ParseNumber(value, 64, 16u << 20, &options->block);
        else if (name == "--streams") {
            ok = !value.empty();
            for (bool& chosen : options->streams) chosen = false;
            for (size_t start = 0; ok && start <= value.size();) {
                const size_t comma = std::min(value.find(',', start), value.size());
                const std::string one = value.substr(start, comma - start);
                ok = false;
                for (int k = 0; k < 3; ++k) {
                    if (one == kStreamNames[k]) ok = options->streams[k] = true;
                }
                start = comma + 1;
            }
        } else {
            return Taken::unknown;
        }
        return ok ? Taken::yes : Taken::bad;
    });
}

}  // namespace

int main(int argc, char** argv)
{
    OptionsT options;
    const int exitCode = ParseArguments(argc, argv, &options);
    if (exitCode >= 0) return exitCode;
    // Memory freed by a round stays with the process for the next one, so
    // that no round counts the kernel's first touch of fresh pages (which
    // would hide the cost of either side behind the page faults).
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    const size_t size = static_cast<size_t>(options.megabytes) << 20;
    std::printf("blocks of %u bytes, %u timed pairs of rounds (medians)\n", options.block, options.rounds);
    std::printf("%-28s %11s %11s %11s %11s %14s %14s %9s\n", "stream", "parse MB/s", "store MB/s", "parse peak",
                "store peak", "messages/s", "msgs/CPU s", "CPU share");
    struct Line {
        const char* name;
        double ratio;
        bool correct;
        bool small;
        double messagesPerSecond;
        double messagesPerCpuSecond;
    };
    std::vector<Line> lines;
    bool allCorrect = true;
    const StreamT streams[] = {options.streams[0] ? LargeIdentity(size) : StreamT{},
                               options.streams[1] ? LargeChunked(size) : StreamT{},
                               options.streams[2] ? ManySmall(size / 8) : StreamT{}};
    for (const StreamT& stream : streams) {
        if (!options.streams[&stream - streams]) continue;
        const bool chunked = &stream == &streams[1];
        const double bytes = static_cast<double>(stream.requests.size() + stream.responses.size());
        std::vector<double> parse, parseCpu, store, ratios;
        size_t parsePeak = 0, storePeak = 0;
        bool correct = true;
        // One round of each, untimed, first.
        correct = Parse(stream, options.block, chunked).correct && WriteAndRead(stream, options.block).correct;
        for (unsigned round = 0; round < options.rounds; ++round) {
            // Alternating, so that a change in the machine's load falls on both.
            for (int side = 0; side < 2; ++side) {
                if ((side == 0) == (round % 2 == 0)) {
                    const TimedT t = Parse(stream, options.block, chunked);
                    parse.push_back(t.seconds);
                    parseCpu.push_back(t.cpuSeconds);
                    parsePeak = std::max(parsePeak, t.storePeak);
                    correct = correct && t.correct;
                } else {
                    const TimedT t = WriteAndRead(stream, options.block);
                    store.push_back(t.seconds);
                    storePeak = std::max(storePeak, t.storePeak);
                    correct = correct && t.correct;
                }
            }
            // The two rounds of a pair ran one after the other: their ratio
            // is steadier than the ratio of medians.
            ratios.push_back(store.back() / parse.back());
        }
        const double parseSeconds = bench::Median(parse), storeSeconds = bench::Median(store);
        const double parseCpuSeconds = bench::Median(parseCpu);
        const double messages = static_cast<double>(stream.messages);
        std::printf("%-28s %11.1f %11.1f %9.1fMB %9.1fMB %14.0f %14.0f %9.2f%s\n", stream.name,
                    bytes / parseSeconds / 1e6, bytes / storeSeconds / 1e6, parsePeak / 1e6, storePeak / 1e6,
                    messages / parseSeconds, messages / parseCpuSeconds, parseCpuSeconds / parseSeconds,
                    correct ? "" : "  OUTPUT WRONG");
        std::fflush(stdout);
        lines.push_back({stream.name, bench::Median(ratios), correct, &stream == &streams[2], messages / parseSeconds,
                         messages / parseCpuSeconds});
        allCorrect = allCorrect && correct;
    }
    std::printf("\n");
    for (const Line& line : lines) {
        std::printf("ratio (parser / write and read once) %-28s %.3f%s\n", line.name, line.ratio,
                    line.correct ? "" : " (output wrong: not comparable)");
        // Against the goal of a million a second on one connection; per CPU
        // second as well, since on a loaded machine the thread waits for a
        // core (its CPU share above says how much).
        if (line.small) {
            std::printf("ratio (small messages a second / 1,000,000) %.3f, per CPU second %.3f\n",
                        line.messagesPerSecond / 1e6, line.messagesPerCpuSecond / 1e6);
        }
    }
    return allCorrect ? 0 : 3;
}
