// The firewall host with the HTTP filter against what a user would run in
// its place, on loopback and the same bodies, in one run:
//   - a plain relay (the host without a filter) plus libclamav scanning the
//     same bytes: the goal is a throughput ratio of 0.9 or better;
//   - squid with c-icap's virus_scan (when the peers of ../shared/peers run,
//     with their database, which the system's scanner then loads too);
//   - the latency a 1 KB object gains through the filter.
// Run by hand: firewall_bench [ROUNDS] (default 5; --help)
#include <arpa/inet.h>
#include <clamav.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "HttpPeers.h"
#include "Outside/ScanEngine/ClamScanOptions.h"
#include "Platform/Tools/CommandLine.h"
#include "Scanning/Scanner/EngineFlags.h"
#include "SystemInstall.h"
#include "TestDatabases.h"
#include "TestRoot.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kIcapPort = 13129;     // the peers' squid with c-icap virus_scan
constexpr int kPeersOrigin = 18080;  // the peers' origin
constexpr ULONG kDefaultScanOptions = 0x77;  // a fresh configuration's

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

int Connect(int port, int seconds = 120)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    timeval limit{seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool SendAll(int fd, const std::string& bytes)
{
    return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// A SOCKS5 CONNECT to 127.0.0.1:port through the front.
int SocksTo(int socksPort, int port)
{
    const int fd = Connect(socksPort);
    if (fd < 0) return -1;
    std::string request("\x05\x01\x00\x05\x01\x00\x01\x7f\x00\x00\x01", 11);
    request += static_cast<char>(port >> 8);
    request += static_cast<char>(port & 0xFF);
    char reply[12];
    if (!SendAll(fd, request) || recv(fd, reply, 2, MSG_WAITALL) != 2 || recv(fd, reply, 10, MSG_WAITALL) != 10 ||
        reply[1] != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// GET with Connection: close; the bytes of the whole response.
size_t Fetch(int fd, const std::string& target, const std::string& host)
{
    if (fd < 0 || !SendAll(fd, "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n")) return 0;
    static char buffer[1 << 16];
    size_t total = 0;
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) total += static_cast<size_t>(n);
    close(fd);
    return total;
}

// libclamav over the same databases, scanning a file as the scanner does.
double ScanSeconds(const std::string& databases, const std::vector<std::string>& files)
{
    cl_init(CL_INIT_DEFAULT);
    cl_engine* engine = cl_engine_new();
    unsigned signatures = 0;
    if (cl_load(databases.c_str(), engine, &signatures, CL_DB_STDOPT) != CL_SUCCESS || cl_engine_compile(engine) != CL_SUCCESS) {
        std::fprintf(stderr, "libclamav could not load %s\n", databases.c_str());
        return -1;
    }
    // What the scanner asks of the engine for a fresh machine's scan options.
    cl_scan_options options = scanengine::ToClamOptions(scanner::ToEngineFlags(kDefaultScanOptions));
    const auto start = Clock::now();
    for (const std::string& path : files) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        const char* virus = nullptr;
        unsigned long scanned = 0;
        cl_scandesc(fd, path.c_str(), &virus, &scanned, engine, &options);
        close(fd);
    }
    const double seconds = Seconds(start);
    cl_engine_free(engine);
    return seconds;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    const platform::CommandUsage usage(
        "firewall_bench",
        "firewall_bench [ROUNDS]\n"
        "  the firewall host with the HTTP filter against a plain relay plus libclamav (and\n"
        "  squid with c-icap when the peers of PEERS, default /tmp/peers, run); ROUNDS 1 to\n"
        "  1000, default 5. Prints each measure and the ratios.\n");
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (platform::AsksForHelp(args)) return usage.Help();
    if (args.size() > 1) return usage.Wrong("one number of rounds at most");
    int rounds = 5;
    if (!args.empty() && !platform::ParseUnsigned(args[0], 1, 1000, &rounds)) {
        return usage.Wrong("bad number of rounds: " + args[0]);
    }
    const std::string peers = std::getenv("PEERS") ? std::getenv("PEERS") : "/tmp/peers";
    testsupport::TestRoot root;
    endtoend::SystemInstall install(root);
    if (!install.Install()) {
        std::fprintf(stderr, "the installation failed\n");
        return 1;
    }
    const bool rules = testsupport::FileExists(testsupport::LibraryPath("libRulvane.so"));
    std::string output;
    testsupport::RunCommand("cd '" + testsupport::BuildDir() + "' && '" + testsupport::ProgramPath("platform") +
                                "' regsvr " + (rules ? "lib/libRulvane.so " : "") + "lib/libubrahttp.so 2>&1",
                            &output);
    if (!rules) std::printf("the business rules are not built: the filter relays unscanned\n");

    // The peers' origin and database when they run, else our own origin and
    // the tests' database.
    const bool withPeers = fs::exists(peers + "/db") && Connect(kIcapPort) >= 0 && Connect(kPeersOrigin) >= 0;
    httppeers::Nginx nginx;
    std::string www = peers + "/www", databases = root / "clamdb";
    int origin = kPeersOrigin;
    fs::create_directories(databases);
    if (withPeers) {
        for (const auto& entry : fs::directory_iterator(peers + "/db")) {
            fs::copy_file(entry.path(), install.BasesFolder() + "/" + entry.path().filename().string() + ".avc",
                          fs::copy_options::overwrite_existing);
            fs::copy_file(entry.path(), databases + "/" + entry.path().filename().string(),
                          fs::copy_options::overwrite_existing);
        }
    } else {
        www = root / "www";
        fs::create_directories(www);
        for (int i = 1; i <= 5; ++i) httppeers::WriteRandom(www + "/10m-" + std::to_string(i) + ".bin", 10u << 20, i);
        httppeers::WriteRandom(www + "/1k.bin", 1024, 99);
        for (const auto& entry : fs::directory_iterator(install.BasesFolder())) {
            const std::string name = entry.path().filename().string();
            fs::copy_file(entry.path(), databases + "/" + name.substr(0, name.size() - 4));
        }
        std::string error;
        if (!nginx.Start(root / "nginx", www, &error)) {
            std::fprintf(stderr, "nginx: %s\n", error.c_str());
            return 1;
        }
        origin = nginx.Port();
        std::printf("squid with c-icap is not running (bash ../shared/peers/setup.sh start): compared with the relay only\n");
    }

    httppeers::FirewallProgram relayProgram, filteredProgram;
    std::string error;
    if (!relayProgram.Start({}, &error) ||
        !filteredProgram.Start({"--http-ports", std::to_string(origin), "--filter", "{92065A6B-B546-453A-B6B2-43C3AE25A19C}"},
                               &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const int relaySocks = relayProgram.SocksPort(), filteredSocks = filteredProgram.SocksPort();
    // The service and its scanner start on the first connection and load
    // their databases meanwhile (bodies pass unscanned until then): the
    // measurement starts once the EICAR file is replaced.
    const std::string eicarPath = www + "/eicar.com";
    if (!fs::exists(eicarPath)) testsupport::WriteFile(eicarPath, enginetest::EicarText());
    bool scanning = false;
    const auto warmUp = Clock::now();
    for (int attempt = 0; !scanning && Seconds(warmUp) < 120; ++attempt) {
        const int fd = SocksTo(filteredSocks, origin);
        SendAll(fd, "GET /eicar.com?warm=" + std::to_string(attempt) +
                        " HTTP/1.1\r\nHost: origin\r\nConnection: close\r\n\r\n");
        std::string response;
        char buffer[4096];
        for (ssize_t n; fd >= 0 && (n = recv(fd, buffer, sizeof buffer, 0)) > 0;)
            response.append(buffer, static_cast<size_t>(n));
        if (fd >= 0) close(fd);
        scanning = !response.empty() && response.find("EICAR-STANDARD") == std::string::npos;
    }
    std::printf("the filter %s after %.1f s\n", scanning ? "scans (the EICAR file is replaced)" : "does not scan",
                Seconds(warmUp));
    std::vector<double> relayTimes, filterTimes, squidTimes;
    int squidStalled = 0;
    std::vector<std::string> bodies;
    const size_t body = 10u << 20;
    for (int round = 0; round < rounds; ++round) {
        // A body not seen in the last 100 s: no verdict of the history is reused.
        const std::string name = "/10m-" + std::to_string(round % 5 + 1) + ".bin";
        bodies.push_back(www + name);
        auto start = Clock::now();
        if (Fetch(SocksTo(relaySocks, origin), name, "origin") < body) return 1;
        relayTimes.push_back(Seconds(start));
        start = Clock::now();
        if (Fetch(SocksTo(filteredSocks, origin), name + "?r=" + std::to_string(round), "origin") < body) {
            std::fprintf(stderr, "the filtered download was short\n");
            return 1;
        }
        filterTimes.push_back(Seconds(start));
        if (withPeers) {
            // squid with c-icap may stall on large bodies: a bounded wait, and
            // an unfinished download counts as such.
            start = Clock::now();
            const size_t got = Fetch(Connect(kIcapPort, 30), "http://127.0.0.1:" + std::to_string(kPeersOrigin) + name +
                                                                 "?r=" + std::to_string(round),
                                     "127.0.0.1");
            if (got >= body) squidTimes.push_back(Seconds(start));
            else ++squidStalled;
        }
    }
    const double scan = ScanSeconds(databases, bodies) / rounds;
    const double megabytes = body / 1048576.0;
    const double relayTime = Median(relayTimes), filterTime = Median(filterTimes);
    std::printf("10 MB body, median of %d\n", rounds);
    std::printf("  plain relay          %8.3f s  %8.1f MB/s\n", relayTime, megabytes / relayTime);
    std::printf("  libclamav scan       %8.3f s\n", scan);
    std::printf("  relay + scan         %8.3f s  %8.1f MB/s\n", relayTime + scan, megabytes / (relayTime + scan));
    std::printf("  host + filter        %8.3f s  %8.1f MB/s\n", filterTime, megabytes / filterTime);
    std::printf("  ratio to relay+scan  %8.2f   (goal 0.9 or better)\n", (relayTime + scan) / filterTime);
    if (withPeers && !squidTimes.empty()) {
        const double squid = Median(squidTimes);
        std::printf("  squid + c-icap       %8.3f s  %8.1f MB/s  (%d of %d did not finish in 30 s)\n", squid,
                    megabytes / squid, squidStalled, rounds);
        std::printf("  ratio to squid       %8.2f   (goal above 1)\n", squid / filterTime);
    } else if (withPeers) {
        std::printf("  squid + c-icap       none of %d downloads finished in 30 s\n", rounds);
    }

    // The latency of a 1 KB object through each, a connection per request
    // (the peers' origin speaks HTTP/1.0).
    std::vector<double> relayLatency, filterLatency;
    for (int i = 0; i < 100; ++i) {
        auto start = Clock::now();
        if (Fetch(SocksTo(relaySocks, origin), "/1k.bin", "origin") < 1024) {
            std::fprintf(stderr, "the small object did not come through the relay\n");
            break;
        }
        relayLatency.push_back(Seconds(start));
        start = Clock::now();
        if (Fetch(SocksTo(filteredSocks, origin), "/1k.bin?i=" + std::to_string(i), "origin") < 1024) {
            std::fprintf(stderr, "the small object did not come through the filter\n");
            break;
        }
        filterLatency.push_back(Seconds(start));
    }
    std::printf("1 KB object, median of %zu\n", filterLatency.size());
    std::printf("  plain relay          %8.3f ms\n", Median(relayLatency) * 1000);
    std::printf("  host + filter        %8.3f ms  (added %.3f ms)\n", Median(filterLatency) * 1000,
                (Median(filterLatency) - Median(relayLatency)) * 1000);
    testsupport::RunCommand("'" + testsupport::ProgramPath("platform") + "' sc stop ubrasvc >/dev/null 2>&1");
    return 0;
}
