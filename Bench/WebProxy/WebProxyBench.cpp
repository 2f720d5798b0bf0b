// The web proxy's cost, measured in one run on one machine root: a fresh
// 10 MB body through `platform webproxy` with ubraweb, against the same
// proxy without a filter plus libclamav scanning the same bytes itself (the
// least a scanning proxy must spend), as a ratio; the latency a 1 KB object
// gains; and, when they run (../shared/peers/setup.sh start), squid with
// c-icap's virus_scan and e2guardian on the same bytes and the same database.
//
//   webproxy_bench [RUNS]   (default 5; --help)
//
// Bodies are fresh random bytes for every fetch, so no verdict cache helps
// anyone; the database is the peers' (700,001 signatures) when they are set
// up, else a one-signature database of the bench's own.
#include <clamav.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ComApartment.h"
#include "EngineFlags.h"
#include "Interfaces/ScanEngine.h"
#include "Interfaces/Scanner.h"
#include "Interfaces/Watchdog.h"
#include "Outside/ScanEngine/ClamScanOptions.h"
#include "Platform/Tools/CommandLine.h"
#include "SystemInstall.h"
#include "TestDatabases.h"
#include "TestRoot.h"
#include "WebPeers.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kBodyBytes = 10u << 20;
constexpr ULONG kDefaultScanOptions = 0x77;  // a fresh configuration's

std::string Quote(const std::string& text) { return "'" + text + "'"; }

double Median(std::vector<double> values)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Seconds curl took for the URL through the proxy ("" for none); negative
// when it failed or did not get `bytes`.
double Fetch(const std::string& proxy, const std::string& url, size_t bytes, int seconds = 120)
{
    std::string output;
    const std::string command = "curl -s -m " + std::to_string(seconds) + " " + (proxy.empty() ? std::string() : "-x " + proxy + " ") +
                                "-o /dev/null -w '%{http_code} %{size_download} %{time_total}' " + Quote(url);
    if (testsupport::RunCommand(command, &output) != 0) return -1;
    int code = 0;
    unsigned long long size = 0;
    double took = 0;
    if (std::sscanf(output.c_str(), "%d %llu %lf", &code, &size, &took) != 3 || code != 200 || size != bytes) return -1;
    return took;
}

// libclamav scanning a file with the engine's options, on the databases of
// the folder; seconds per scan.
class DirectClam {
public:
    explicit DirectClam(const std::string& bases)
    {
        cl_init(CL_INIT_DEFAULT);
        engine_ = cl_engine_new();
        unsigned int signatures = 0;
        // The engine's database files are named NAME.KIND.avc; libclamav
        // wants NAME.KIND: a staging folder of links.
        const std::string stage = bases + "/../direct-stage";
        std::filesystem::create_directories(stage);
        for (const auto& entry : std::filesystem::directory_iterator(bases)) {
            std::string name = entry.path().filename().string();
            if (name.size() > 4 && name.substr(name.size() - 4) == ".avc") {
                std::error_code ignored;
                std::filesystem::create_symlink(entry.path(), stage + "/" + name.substr(0, name.size() - 4), ignored);
            }
        }
        ok_ = cl_load(stage.c_str(), engine_, &signatures, CL_DB_STDOPT) == CL_SUCCESS && cl_engine_compile(engine_) == CL_SUCCESS;
        signatures_ = signatures;
    }
    ~DirectClam() { cl_engine_free(engine_); }
    bool ok() const { return ok_; }
    unsigned signatures() const { return signatures_; }
    double Scan(const std::string& path, unsigned long flags)
    {
        cl_scan_options options = scanengine::ToClamOptions(flags);
        const char* virus = nullptr;
        unsigned long scanned = 0;
        const auto start = Clock::now();
        cl_scanfile(path.c_str(), &virus, &scanned, engine_, &options);
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

private:
    cl_engine* engine_ = nullptr;
    bool ok_ = false;
    unsigned signatures_ = 0;
};

// The same scan through the engine object the scanner drives (libclamav
// behind it, loaded in this process), as a second libclamav baseline.
class EngineObject {
public:
    explicit EngineObject(const std::string& bases, const std::string& temp)
    {
        if (FAILED(engine_.CoCreateInstance(CLSID_ScanEngine, nullptr, CLSCTX_INPROC_SERVER))) return;
        ok_ = SUCCEEDED(engine_->init(platform::Widen(temp).c_str(), platform::Widen(bases).c_str(), 1, 16));
    }
    ~EngineObject()
    {
        if (ok_) engine_->uninit();
    }
    bool ok() const { return ok_; }
    double Scan(const std::string& path, ULONG flags)
    {
        CComBSTR name(platform::Widen(path).c_str());
        EngineOptionsT options{flags, 600000, scanner::kEngineMarker};
        EngineResultT result{};
        const auto start = Clock::now();
        engine_->checkFile(name, &options, 0, &result, 0);
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

private:
    CComPtr<IScanEngine> engine_;
    bool ok_ = false;
};

bool PeersRunning(const std::string& peers)
{
    return testsupport::FileExists(peers + "/db/synth.ndb") &&
           testsupport::RunCommand("curl -s -m 5 -o /dev/null http://127.0.0.1:18080/1k.bin") == 0;
}

}  // namespace

// Stops the service the bench's activation started, before its machine root goes.
struct ServiceStop {
    ~ServiceStop()
    {
        testsupport::RunCommand(Quote(testsupport::ProgramPath("platform")) + " sc stop ubrasvc >/dev/null 2>&1");
        for (int i = 0; i < 300; ++i) {
            std::string state;
            testsupport::RunCommand(Quote(testsupport::ProgramPath("platform")) + " sc query ubrasvc", &state);
            if (state.find("STATE : 1") != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
};

int main(int argc, char** argv)
{
    const platform::CommandUsage usage(
        "webproxy_bench",
        "webproxy_bench [RUNS]\n"
        "  a fresh 10 MB body through platform webproxy with ubraweb against the proxy without\n"
        "  a filter plus libclamav, the latency a 1 KB object gains, and squid with c-icap and\n"
        "  e2guardian when the peers of PEERS (default /tmp/peers) run; RUNS 1 to 1000,\n"
        "  default 5. Prints each measure and the ratios.\n");
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (platform::AsksForHelp(args)) return usage.Help();
    if (args.size() > 1) return usage.Wrong("one number of runs at most");
    int runs = 5;
    if (!args.empty() && !platform::ParseUnsigned(args[0], 1, 1000, &runs)) {
        return usage.Wrong("bad number of runs: " + args[0]);
    }
    const char* peersEnv = std::getenv("PEERS");
    const std::string peers = peersEnv != nullptr ? peersEnv : "/tmp/peers";
    const bool withPeers = PeersRunning(peers);

    testsupport::TestRoot root;
    endtoend::SystemInstall install(root);
    if (!install.Install()) {
        std::fprintf(stderr, "cannot install the system in %s\n", root.path().c_str());
        return 1;
    }
    if (withPeers) {
        // The peers' database, under the engine's names.
        for (const char* name : {"synth.ndb", "synth.hdb", "eicar.ndb"})
            std::filesystem::copy_file(peers + "/db/" + name, install.BasesFolder() + "/" + name + ".avc",
                                       std::filesystem::copy_options::overwrite_existing);
        std::filesystem::remove(install.BasesFolder() + "/own.ndb.avc");
    }
    ServiceStop stopService;
    endtoend::ComApartment apartment;
    CComPtr<IWatchdog> watchdog;
    CComPtr<IScannerMgr> scanner;
    if (FAILED(watchdog.CoCreateInstance(CLSID_Watchdog, nullptr, CLSCTX_LOCAL_SERVER))) return 1;
    const auto deadline = Clock::now() + std::chrono::seconds(180);
    while (Clock::now() < deadline) {
        scanner.Release();
        if (SUCCEEDED(watchdog->requestScannerMgr(&scanner)) && scanner->isReady() == S_OK) break;
        std::this_thread::yield();
    }
    if (!scanner || scanner->isReady() != S_OK) {
        std::fprintf(stderr, "the scanner did not become ready\n");
        return 1;
    }

    // Fresh bodies: one per fetch and per proxy.
    const std::string www = root / "www";
    std::filesystem::create_directories(www);
    for (int i = 0; i < runs; ++i) {
        testsupport::WriteFile(www + "/filtered-" + std::to_string(i) + ".bin", webtest::RandomBytes(kBodyBytes, 1000 + i));
        testsupport::WriteFile(www + "/plain-" + std::to_string(i) + ".bin", webtest::RandomBytes(kBodyBytes, 2000 + i));
    }
    testsupport::WriteFile(www + "/1k.bin", webtest::RandomBytes(1024, 3));
    webtest::Nginx nginx;
    if (!nginx.Start(root / "nginx", www)) return 1;
    webtest::ProxyProcess filtered;
    webtest::ProxyProcess plain;
    if (!filtered.Start({"--filter", testsupport::LibraryPath("libubraweb.so")}, root / "debug-filtered.txt") ||
        !plain.Start({}, root / "debug-plain.txt"))
        return 1;
    const std::string filteredProxy = "127.0.0.1:" + std::to_string(filtered.port());
    const std::string plainProxy = "127.0.0.1:" + std::to_string(plain.port());

    DirectClam clam(install.BasesFolder());
    if (!clam.ok()) {
        std::fprintf(stderr, "libclamav could not load %s\n", install.BasesFolder().c_str());
        return 1;
    }
    // The engine's flags for the default scan options, as the scanner makes them.
    const unsigned long flags = scanner::ToEngineFlags(kDefaultScanOptions);
    std::filesystem::create_directories(root / "engine-temp");
    EngineObject engine(install.BasesFolder(), root / "engine-temp");

    std::vector<double> ours, bare, direct, viaEngine, sums;
    for (int i = 0; i < runs; ++i) {
        const std::string name = std::to_string(i) + ".bin";
        const double f = Fetch(filteredProxy, nginx.Url("/filtered-" + name), kBodyBytes);
        const double p = Fetch(plainProxy, nginx.Url("/plain-" + name), kBodyBytes);
        const double d = clam.Scan(www + "/filtered-" + name, flags);
        const double e = engine.ok() ? engine.Scan(www + "/filtered-" + name, flags) : d;
        // The best baseline: the faster of the two ways to the same library.
        const double c = std::min(d, e);
        if (f < 0 || p < 0) {
            std::fprintf(stderr, "a fetch failed (run %d)\n", i);
            return 1;
        }
        ours.push_back(f);
        bare.push_back(p);
        direct.push_back(d);
        viaEngine.push_back(e);
        sums.push_back(p + c);
    }
    const double mb = kBodyBytes / 1048576.0;
    std::printf("database: %u signatures (%s)\n", clam.signatures(), withPeers ? "the peers'" : "the bench's own");
    std::printf("10 MB, fresh bytes, median of %d:\n", runs);
    std::printf("  webproxy + ubraweb        %7.1f MB/s  (%.3f s)\n", mb / Median(ours), Median(ours));
    std::printf("  webproxy, no filter       %7.1f MB/s  (%.3f s)\n", mb / Median(bare), Median(bare));
    std::printf("  libclamav alone           %7.1f MB/s  (%.3f s, cl_scanfile)\n", mb / Median(direct), Median(direct));
    std::printf("  libclamav, engine object  %7.1f MB/s  (%.3f s, as the scanner drives it)\n", mb / Median(viaEngine),
                Median(viaEngine));
    std::printf("  ratio (no filter + the faster libclamav) / (webproxy + ubraweb): %.2f (goal 0.9 or more)\n",
                Median(sums) / Median(ours));

    std::vector<double> small, smallBare;
    Fetch(filteredProxy, nginx.Url("/1k.bin"), 1024);
    for (int i = 0; i < std::max(runs, 10); ++i) {
        small.push_back(Fetch(filteredProxy, nginx.Url("/1k.bin"), 1024));
        smallBare.push_back(Fetch(plainProxy, nginx.Url("/1k.bin"), 1024));
    }
    std::printf("1 KB, new connection each, median: with the filter %.2f ms, without %.2f ms, added %.2f ms\n",
                Median(small) * 1000, Median(smallBare) * 1000, (Median(small) - Median(smallBare)) * 1000);

    if (!withPeers) {
        std::printf("peers: not running (bash ../shared/peers/setup.sh start), not compared\n");
        return 0;
    }
    // The peers fetch the peers' own origin: fresh 10 MB bodies from their
    // fast endpoint, and the same from ours.
    struct Peer {
        const char* name;
        std::string proxy;
    } const others[] = {{"webproxy + ubraweb", filteredProxy},
                        {"squid + c-icap virus_scan", "127.0.0.1:13129"},
                        {"e2guardian + clamd", "127.0.0.1:18090"}};
    std::printf("peers, 10 MB fresh bytes from 127.0.0.1:18081/fast10m, median of %d (no verdict cache can hit):\n", runs);
    for (const Peer& peer : others) {
        std::vector<double> times;
        int failed = 0;
        for (int i = 0; i < runs; ++i) {
            const double t = Fetch(peer.proxy, "http://127.0.0.1:18081/fast10m?secs=0&id=bench" + std::to_string(i) +
                                                   peer.proxy.substr(peer.proxy.find(':') + 1),
                                   kBodyBytes, 30);  // c-icap may stall on large bodies
            if (t < 0) ++failed;
            else times.push_back(t);
        }
        if (times.empty()) std::printf("  %-26s  every fetch failed (%d)\n", peer.name, failed);
        else std::printf("  %-26s %7.1f MB/s  failed %d\n", peer.name, mb / Median(times), failed);
    }
    std::printf("peers, 1 KB latency (127.0.0.1:18080/1k.bin), median:\n");
    for (const Peer& peer : others) {
        std::vector<double> times;
        for (int i = 0; i < std::max(runs, 10); ++i) {
            const double t = Fetch(peer.proxy, "http://127.0.0.1:18080/1k.bin", 1024, 20);
            if (t >= 0) times.push_back(t);
        }
        std::printf("  %-26s %7.2f ms\n", peer.name, Median(times) * 1000);
    }
    return 0;
}
