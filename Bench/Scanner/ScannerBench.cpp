// Scan throughput of the scanner manager with N scan threads over a corpus of
// files of mixed sizes, against libclamav scanning the same corpus directly
// from the same number of threads, as a ratio. Run by hand:
//   scanner_bench [threads=8] [files=400] [rounds=3]
#include <clamav.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ClamScanOptions.h"
#include "Platform/Base/Machine.h"
#include "Platform/Base/Strings.h"
#include "TestDatabases.h"
#include "TestObjects.h"

using namespace scannertest;
using Clock = std::chrono::steady_clock;

namespace {

struct Corpus {
    std::vector<GUID> objects;
    std::vector<std::string> paths;
    unsigned long long bytes = 0;
};

Corpus MakeCorpus(TestStore* store, const std::string& folder, int count)
{
    Corpus corpus;
    std::mt19937 random(42);
    const size_t sizes[] = {512, 4096, 32768, 262144, 1048576};
    for (int i = 0; i < count; ++i) {
        std::string content(sizes[i % 5], '\0');
        for (char& c : content) c = static_cast<char>('a' + random() % 26);
        if (i % 10 == 0) content.replace(content.size() / 2, enginetest::OwnPattern().size(), enginetest::OwnPattern());
        const GUID id = store->Add(content);
        corpus.objects.push_back(id);
        corpus.paths.push_back(folder + "/" + GuidText(id));
        corpus.bytes += content.size();
    }
    return corpus;
}

double DirectSeconds(const Corpus& corpus, const std::string& bases, int threads, int rounds)
{
    cl_init(CL_INIT_DEFAULT);
    struct cl_engine* engine = cl_engine_new();
    const std::string stage = bases + "/direct";
    platform::MakeFolders(stage);
    testsupport::WriteFile(stage + "/eicar.ndb", testsupport::ReadFile(bases + "/eicar.ndb.avc"));
    testsupport::WriteFile(stage + "/own.ndb", testsupport::ReadFile(bases + "/own.ndb.avc"));
    unsigned signatures = 0;
    if (cl_load(stage.c_str(), engine, &signatures, CL_DB_STDOPT) != CL_SUCCESS || cl_engine_compile(engine) != CL_SUCCESS) {
        std::fprintf(stderr, "libclamav could not load the databases\n");
        std::exit(1);
    }
    const auto start = Clock::now();
    for (int round = 0; round < rounds; ++round) {
        std::atomic<size_t> next{0};
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t) {
            pool.emplace_back([&] {
                // The options that the engine uses for scan options 0.
                struct cl_scan_options options = scanengine::ToClamOptions(0xD70400);
                for (size_t i; (i = next++) < corpus.paths.size();) {
                    const char* virus = nullptr;
                    unsigned long scanned = 0;
                    const int fd = open(corpus.paths[i].c_str(), O_RDONLY);
                    cl_scandesc(fd, corpus.paths[i].c_str(), &virus, &scanned, engine, &options);
                    close(fd);
                }
            });
        }
        for (auto& t : pool) t.join();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    cl_engine_free(engine);
    return seconds;
}

double ManagerSeconds(IScannerMgr* mgr, TestStore* store, const Corpus& corpus, int rounds)
{
    auto sink = Make<TestSink>();
    const auto start = Clock::now();
    for (int round = 0; round < rounds; ++round) {
        GUID task{};
        for (const GUID& object : corpus.objects) mgr->scanExQ(store, sink, object, 0, &task);
    }
    if (!sink->WaitFor(corpus.objects.size() * rounds, 600000)) std::fprintf(stderr, "verdicts missing\n");
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv)
{
    const int threads = argc > 1 ? std::atoi(argv[1]) : 8;
    const int files = argc > 2 ? std::atoi(argv[2]) : 400;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
    char rootTemplate[] = "/tmp/scanner-bench-XXXXXX";
    const std::string root = mkdtemp(rootTemplate);
    setenv("PLATFORM_ROOT", root.c_str(), 1);
    const std::string bases = root + "/bases", temp = root + "/temp", storeDir = root + "/store";
    for (const auto& folder : {bases, temp, storeDir}) platform::MakeFolders(folder);
    enginetest::WriteDatabases(bases);

    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    for (const char* library : {"libScanner.so", "libScanEngine.so"}) {
        HMODULE module = LoadLibraryW(platform::Widen(testsupport::LibraryPath(library)).c_str());
        auto reg = module ? reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllRegisterServer")) : nullptr;
        if (!reg || FAILED(reg())) {
            std::fprintf(stderr, "cannot register %s\n", library);
            return 1;
        }
    }
    auto cfg = Make<TestConfig>();
    cfg->bases = platform::Widen(bases);
    cfg->temp = platform::Widen(temp);
    cfg->store = platform::Widen(storeDir);
    cfg->threads = static_cast<ULONG>(threads);
    cfg->queueSize = 1u << 20;
    auto store = Make<TestStore>(storeDir);
    auto watchdog = Make<TestWatchdog>(static_cast<ICfgMgr*>(cfg));
    auto watchdogFactory = Make<TestClassFactory>(static_cast<IUnknown*>(static_cast<IWatchdog*>(watchdog)));
    auto storeFactory = Make<TestClassFactory>(static_cast<IUnknown*>(static_cast<IObjectStore*>(store)));
    DWORD cookie = 0;
    CoRegisterClassObject(CLSID_Watchdog, static_cast<IClassFactory*>(watchdogFactory), CLSCTX_ALL, REGCLS_MULTIPLEUSE, &cookie);
    CoRegisterClassObject(CLSID_ObjectStore, static_cast<IClassFactory*>(storeFactory), CLSCTX_ALL, REGCLS_MULTIPLEUSE, &cookie);

    const Corpus corpus = MakeCorpus(store, storeDir, files);
    CComPtr<IScannerMgr> mgr;
    if (FAILED(CoCreateInstance(CLSID_ScannerMgr, nullptr, CLSCTX_INPROC_SERVER, IID_IScannerMgr,
                                reinterpret_cast<void**>(&mgr)))) {
        std::fprintf(stderr, "no scanner manager\n");
        return 1;
    }
    while (mgr->isReady() != S_OK) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ManagerSeconds(mgr, store, corpus, 1);  // warm-up: the scan threads start and the files are cached

    const double direct = DirectSeconds(corpus, bases, threads, rounds);
    const double managed = ManagerSeconds(mgr, store, corpus, rounds);
    const double megabytes = static_cast<double>(corpus.bytes) * rounds / (1024.0 * 1024.0);
    const double objects = static_cast<double>(corpus.objects.size()) * rounds;
    std::printf("corpus: %d files, %.1f MB, %d rounds, %d threads (at most 8 run at once in the manager)\n", files,
                corpus.bytes / (1024.0 * 1024.0), rounds, threads);
    std::printf("libclamav direct : %8.3f s  %9.1f files/s  %8.1f MB/s\n", direct, objects / direct, megabytes / direct);
    std::printf("scanner manager  : %8.3f s  %9.1f files/s  %8.1f MB/s\n", managed, objects / managed,
                megabytes / managed);
    std::printf("ratio (manager throughput / direct): %.3f\n", direct / managed);
    mgr->stop();
    testsupport::RunCommand("rm -rf '" + root + "'");
    return 0;
}
