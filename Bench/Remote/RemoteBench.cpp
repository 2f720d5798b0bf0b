// remote_bench: what crossing processes costs, each side measured the same
// way in one run, in a machine root of its own under /tmp.
//
//  1. A small call (getStatus) to the test server against a bare Unix-socket
//     round trip (8 bytes each way) between the same two processes.
//  2. A scan of an object of --size bytes (64 KiB) of the client's own object
//     store, with its verdict on the client's sink: through the real service
//     (ubrasvc, the scanner manager, libclamav with the one-line EICAR
//     database) against the same scan by a scanner manager in this process.
//     First each scan of an object of its own (random bytes), so libclamav's
//     clean-file cache helps neither side, then the same object again and
//     again, so it helps both alike. Both are warmed first; the verdicts of
//     the two sides must agree (exit 3 otherwise).
//
// Rounds run in pairs, one of each side back to back, the first side taking
// turns; each ratio is the median of the pairs' ratios. For each it prints
// the time per operation (median round), the context switches of both
// processes and the calls between them per operation, and last the ratios.
// The service is stopped and the machine root removed on every way out.
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "BenchOptions.h"
#include "Interfaces/Scanner.h"
#include "Interfaces/Vault.h"
#include "Interfaces/Watchdog.h"
#include "Platform/Com/ComBstr.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Remote/Remote.h"
#include "RemoteFakes.h"

using namespace remotetest;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    unsigned calls = 20000;
    unsigned scans = 100;
    unsigned rounds = 5;
    unsigned size = 64 * 1024;
};

void Usage(FILE* out)
{
    std::fprintf(out,
                 "usage: remote_bench [--calls N] [--scans N] [--rounds N] [--size BYTES] [--help]\n"
                 "  --calls N     small calls and bare round trips a round (100-10000000, default 20000)\n"
                 "  --scans N     scans on each side a round (10-100000, default 100)\n"
                 "  --rounds N    rounds, the two sides taking turns; the median counts (1-100, default 5)\n"
                 "  --size BYTES  size of each scanned object (1-16777216, default 65536)\n"
                 "Prints, last, the ratio of a small call to a bare round trip, and of a scan through the\n"
                 "service to the same scan in one process (a new object each time, and the same one).\n");
}

// -1 to run, else the exit code.
int ParseArguments(int argc, char** argv, Options* options)
{
    using bench::Taken;
    return bench::ReadOptions(argc, argv, "remote_bench", Usage, [&](const std::string& name, const std::string& value) {
        bool ok = false;
        if (name == "--calls") ok = bench::ParseNumber(value, 100, 10000000, &options->calls);
        else if (name == "--scans") ok = bench::ParseNumber(value, 10, 100000, &options->scans);
        else if (name == "--rounds") ok = bench::ParseNumber(value, 1, 100, &options->rounds);
        else if (name == "--size") ok = bench::ParseNumber(value, 1, 16u << 20, &options->size);
        else return Taken::unknown;
        return ok ? Taken::yes : Taken::bad;
    });
}

// A file of this build, beside the benchmark's own folder.
std::string Beside(const std::string& relative)
{
    const std::string path = std::filesystem::canonical("/proc/self/exe").string();
    return path.substr(0, path.rfind('/')) + "/" + relative;
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int Run(const std::string& command)
{
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Context switches so far (voluntary and not): of every thread of this
// process, and of the threads the other process has now.
uint64_t ContextSwitches(pid_t pid)
{
    if (pid == getpid()) {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return static_cast<uint64_t>(usage.ru_nvcsw + usage.ru_nivcsw);
    }
    uint64_t total = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        std::ifstream status(it->path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                total += std::strtoull(line.substr(line.find(':') + 1).c_str(), nullptr, 10);
        }
    }
    return total;
}

// What one measured loop cost per operation, on both sides.
struct Cost {
    double micros = 0;
    double switchesHere = 0;
    double switchesThere = 0;
    double calls = 0;  // calls between the processes, either way
};

template <class Loop>
Cost Measure(unsigned count, pid_t other, Loop loop)
{
    const uint64_t hereBefore = ContextSwitches(getpid());
    const uint64_t thereBefore = other > 0 ? ContextSwitches(other) : 0;
    const auto callsBefore = platform::remote::CallCounts();
    const auto start = Clock::now();
    loop();
    Cost cost;
    cost.micros = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / count;
    cost.switchesHere = double(ContextSwitches(getpid()) - hereBefore) / count;
    cost.switchesThere = other > 0 ? double(ContextSwitches(other) - thereBefore) / count : 0;
    const auto callsAfter = platform::remote::CallCounts();
    cost.calls = double((callsAfter.sent - callsBefore.sent) + (callsAfter.received - callsBefore.received)) / count;
    return cost;
}

// The round of median time (the machine is shared: one slow round must not
// decide).
Cost Median(std::vector<Cost> rounds)
{
    std::sort(rounds.begin(), rounds.end(), [](const Cost& a, const Cost& b) { return a.micros < b.micros; });
    return rounds[rounds.size() / 2];
}

// Rounds in pairs, one of each side back to back, the first side taking
// turns, so that a change in the machine's load falls on both; answers the
// median of the pairs' ratios (second / first), steadier than the ratio of
// the medians.
template <class First, class Second>
double PairedRounds(unsigned rounds, std::vector<Cost>& firsts, std::vector<Cost>& seconds, First first,
                    Second second)
{
    std::vector<double> ratios;
    for (unsigned round = 0; round < rounds; ++round) {
        if (round % 2 == 0) {
            firsts.push_back(first(round));
            seconds.push_back(second(round));
        } else {
            seconds.push_back(second(round));
            firsts.push_back(first(round));
        }
        ratios.push_back(seconds.back().micros / firsts.back().micros);
    }
    return bench::Median(ratios);
}

void Print(const char* what, const Cost& cost)
{
    std::printf("  %-34s %9.1f us  context switches %5.1f here %5.1f there  calls between %4.1f\n", what,
                cost.micros, cost.switchesHere, cost.switchesThere, cost.calls);
}

bool RegisterLibrary(const std::string& library)
{
    HMODULE module = LoadLibraryW(platform::Widen(library).c_str());
    auto entry = module ? reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllRegisterServer")) : nullptr;
    return entry && SUCCEEDED(entry());
}

// 1. The small call and the bare round trip to the same server process.
bool SmallCalls(const Options& options, const std::string& root, double& ratio)
{
    const std::string echo = root + "/echo.socket";
    const std::string pidFile = root + "/server.pid";
    const std::u16string key = u"CLSID\\" + platform::GuidToString(CLSID_FakeScanner) + u"\\LocalServer32";
    const std::u16string server = platform::Widen("\"" + Beside("../tests/remote_test_server") + "\" --echo " + echo +
                                                  " --pid " + pidFile);
    RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, REG_SZ, server.c_str(),
                    static_cast<DWORD>((server.size() + 1) * 2));
    CComPtr<IScannerMgr> remote;
    if (FAILED(CoCreateInstance(CLSID_FakeScanner, nullptr, CLSCTX_LOCAL_SERVER, IID_IScannerMgr,
                                reinterpret_cast<void**>(&remote))))
        return false;
    const pid_t pid = std::atoi(ReadText(pidFile).c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, echo.data(), std::min(echo.size(), sizeof address.sun_path - 1));
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;

    ScannerStatusT status = sstatusUnknown;
    uint64_t word = 0;
    auto bare = [&] {
        for (unsigned i = 0; i < options.calls; ++i) {
            if (send(fd, &word, sizeof word, 0) != sizeof word || recv(fd, &word, sizeof word, MSG_WAITALL) != sizeof word)
                std::abort();
        }
    };
    auto calls = [&] {
        for (unsigned i = 0; i < options.calls; ++i) remote->getStatus(&status);
    };
    // Warmed alike, then measured in turns.
    Measure(options.calls / 10, pid, bare);
    Measure(options.calls / 10, pid, calls);
    std::vector<Cost> bares, callRounds;
    ratio = PairedRounds(
        options.rounds, bares, callRounds, [&](unsigned) { return Measure(options.calls, pid, bare); },
        [&](unsigned) { return Measure(options.calls, pid, calls); });
    close(fd);
    std::printf("small call between two processes (%u a round, median of %u rounds):\n", options.calls,
                options.rounds);
    Print("bare Unix-socket round trip", Median(bares));
    Print("getStatus through a proxy", Median(callRounds));
    return true;
}

// The system as the start script installs it, in this machine root, with
// the one-line EICAR database, and the service started.
bool InstallService(const std::string& root)
{
    const std::string platform = "'" + Beside("platform") + "'";
    std::filesystem::create_directories(root + "/bin");
    std::filesystem::copy_file(Beside("ubrasvc"), root + "/bin/ubrasvc");
    if (Run("'" + root + "/bin/ubrasvc' /Service") != 0) return false;
    std::string servers;
    for (const char* name : {"settingsserver", "vaultserver", "ScanEngine", "Scanner", "Chronex", "inspectmarshal",
                             "settingsmarshal", "vaultmarshal", "renewmarshal", "rulvanemarshal", "watchdogmarshal",
                             "psautomation"})
        servers += " '" + Beside(std::string("../lib/lib") + name + ".so") + "'";
    if (Run(platform + " regsvr" + servers) != 0) return false;
    const std::string bases = root + "/drive_c/ubra/bases";
    std::filesystem::create_directories(bases);
    std::string hex;
    char byte[3];
    for (unsigned char c : std::string("EICAR-STANDARD-ANTIVIRUS-TEST-FILE")) {
        std::snprintf(byte, sizeof byte, "%02x", c);
        hex += byte;
    }
    std::ofstream(bases + "/eicar.ndb.avc") << "Test.EICAR:0:*:" << hex << "\n";
    return Run(platform + " sc start ubrasvc") == 0;
}

pid_t ServicePid();

// Stops the service, if it runs, and waits (bounded) until it has ended.
void StopService()
{
    const pid_t pid = ServicePid();
    if (pid == 0) return;
    Run("'" + Beside("platform") + "' sc stop ubrasvc");
    for (int i = 0; i < 2000 && ServicePid() != 0; ++i) Sleep(10);
    // The service reports itself stopped before its last record is written:
    // its process must be gone before the machine root goes, or it writes
    // the root anew.
    for (int i = 0; i < 2000 && kill(pid, 0) == 0; ++i) Sleep(10);
}

pid_t ServicePid()
{
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = manager ? OpenServiceW(manager, u"ubrasvc", SERVICE_QUERY_STATUS) : nullptr;
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (service)
        QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status), sizeof status, &needed);
    if (service) CloseServiceHandle(service);
    if (manager) CloseServiceHandle(manager);
    return static_cast<pid_t>(status.dwProcessId);
}

// Objects of random bytes in the client's own store, closed again so that
// the scanner can open them exclusively.
std::vector<GUID> PutObjects(IObjectStore* store, size_t count, size_t size)
{
    CComQIPtr<IStream4Store> stream(store);
    std::mt19937_64 random(42);
    std::vector<BYTE> content(size);
    std::vector<GUID> ids;
    for (size_t n = 0; n < count && stream; ++n) {
        for (BYTE& b : content) b = static_cast<BYTE>(random());
        GUID id{};
        ULONG handle = 0, written = 0;
        if (FAILED(store->createObject(0, &id)) || FAILED(store->openObject(id, accessXLock, &handle))) break;
        stream->Write(handle, content.data(), static_cast<ULONG>(content.size()), &written);
        store->closeObject(&handle);
        ids.push_back(id);
    }
    return ids;
}

// Scans each object in turn, each verdict awaited on the sink; how many
// were clean.
size_t ScanAll(IScannerMgr* scanner, IObjectStore* store, const std::vector<GUID>& ids, size_t first, size_t count)
{
    auto* sink = new fakes::FakeScannerSink;
    GUID client{};
    scanner->registerScannerClient(sink, &client);
    for (size_t i = 0; i < count; ++i) {
        GUID task{};
        scanner->scanEx(store, client, ids[first + i], scanNoCure, &task);
        sink->WaitForCount(i + 1, std::chrono::seconds(60));
    }
    size_t clean = 0;
    for (const fakes::Verdict& verdict : sink->Verdicts()) clean += verdict.result == sresultClean ? 1 : 0;
    scanner->unregisterScannerClient(client);
    sink->Release();
    return clean;
}

bool Scans(const Options& options, const std::string& root, double& freshRatio, double& sameRatio,
           bool& verdictsAgree)
{
    if (!InstallService(root)) return false;
    CComPtr<IWatchdog> watchdog;
    CComPtr<IScannerMgr> service;
    if (FAILED(CoCreateInstance(CLSID_Watchdog, nullptr, CLSCTX_LOCAL_SERVER, IID_IWatchdog,
                                reinterpret_cast<void**>(&watchdog))) ||
        FAILED(watchdog->requestScannerMgr(&service)))
        return false;
    const pid_t servicePid = ServicePid();
    CComPtr<IScannerMgr> local;
    if (FAILED(CoCreateInstance(CLSID_ScannerMgr, nullptr, CLSCTX_INPROC_SERVER, IID_IScannerMgr,
                                reinterpret_cast<void**>(&local))))
        return false;
    for (int i = 0; i < 3000 && local->isReady() != S_OK; ++i) Sleep(10);
    CComPtr<IObjectStore> store;
    if (FAILED(store.CoCreateInstance(CLSID_ObjectStore, nullptr, CLSCTX_INPROC_SERVER))) return false;
    // Each scan of an object of its own, so libclamav's clean-file cache helps
    // neither side; then the same object again and again, so it helps both
    // alike and what is left is the system's own cost.
    const size_t scans = static_cast<size_t>(options.scans);
    const size_t warm = scans / 10 + 1;
    const size_t each = warm + scans * static_cast<size_t>(options.rounds);
    const std::vector<GUID> ids = PutObjects(store, 2 * each, options.size);
    if (ids.size() != 2 * each) return false;
    std::vector<GUID> same(each, ids.front());

    size_t cleanLocal = 0, cleanService = 0;
    auto rounds = [&](const std::vector<GUID>& localIds, size_t serviceFirst, const std::vector<GUID>& serviceIds,
                      Cost& inProcess, Cost& throughService) {
        ScanAll(local, store, localIds, 0, warm);
        ScanAll(service, store, serviceIds, serviceFirst, warm);
        std::vector<Cost> locals, services;
        auto at = [&](unsigned round) { return warm + scans * round; };
        const double ratio = PairedRounds(
            options.rounds, locals, services,
            [&](unsigned round) {
                return Measure(options.scans, servicePid,
                               [&] { cleanLocal += ScanAll(local, store, localIds, at(round), scans); });
            },
            [&](unsigned round) {
                return Measure(options.scans, servicePid, [&] {
                    cleanService += ScanAll(service, store, serviceIds, serviceFirst + at(round), scans);
                });
            });
        inProcess = Median(locals);
        throughService = Median(services);
        return ratio;
    };
    Cost freshLocal, freshService, sameLocal, sameService;
    freshRatio = rounds(ids, each, ids, freshLocal, freshService);
    sameRatio = rounds(same, 0, same, sameLocal, sameService);
    std::printf("scan of %u bytes with its verdict (%u a round, median of %u rounds; clean %zu in process, %zu "
                "through the service):\n",
                options.size, options.scans, options.rounds, cleanLocal, cleanService);
    Print("new object, in this process", freshLocal);
    Print("new object, through the service", freshService);
    Print("same object, in this process", sameLocal);
    Print("same object, through the service", sameService);
    for (const GUID& id : ids) store->deleteObject(id);
    local.Release();
    service.Release();
    watchdog.Release();
    StopService();
    verdictsAgree = cleanLocal == cleanService;
    if (!verdictsAgree) std::printf("verdicts DIFFER between the two sides\n");
    return true;
}

// The benchmark's machine root, and on every way out the service stopped
// and the root removed.
class BenchRoot {
public:
    BenchRoot()
    {
        char root[] = "/tmp/remote-bench-XXXXXX";
        if (!mkdtemp(root)) std::exit(1);
        path_ = root;
        setenv("PLATFORM_ROOT", root, 1);
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    }
    ~BenchRoot()
    {
        StopService();
        CoUninitialize();
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

int Bench(const Options& options)
{
    const BenchRoot root;
    const std::string lib = Beside("../lib/");
    if (!RegisterLibrary(lib + "libinspectmarshal.so") || !RegisterLibrary(lib + "libvaultmarshal.so")) return 2;
    double callRatio = 0, freshRatio = 0, sameRatio = 0;
    bool verdictsAgree = true;
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (!SmallCalls(options, root.path(), callRatio)) return 3;
    if (!Scans(options, root.path(), freshRatio, sameRatio, verdictsAgree)) return 4;
    std::printf("ratio small call / bare round trip: %.2f (goal 1.3 at most)\n", callRatio);
    std::printf("ratio scan of a new object, through the service / in process: %.2f (goal 1.10 at most)\n",
                freshRatio);
    std::printf("ratio scan of the same object, through the service / in process: %.2f (goal 1.10 at most)\n",
                sameRatio);
    return verdictsAgree ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    const int exitCode = ParseArguments(argc, argv, &options);
    if (exitCode >= 0) return exitCode;
    return Bench(options);
}
