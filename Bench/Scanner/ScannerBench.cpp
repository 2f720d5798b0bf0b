// Scan throughput of the scanner manager against libclamav used directly, on
// the same corpus, the same database, the same engine settings and the same
// number of threads, as a ratio (manager / direct; 1.0 is parity). Both sides
// are warmed the same way: each scans the corpus once before the timed rounds
// (so libclamav's cache of clean files is filled on both), or that cache is
// off on both (--cache off). Timed rounds run in pairs, one of each side, in
// alternating order; the ratio is the median of the pairs' ratios (the MB/s
// printed are medians of each side's rounds). Every round's verdict counts
// must agree.
//
// Each database and thread count runs in a process of its own, since a
// process has one scanner manager. Run by hand: scanner_bench --help.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BenchCorpus.h"
#include "BenchOptions.h"
#include "BenchDatabases.h"
#include "DirectScanner.h"
#include "EngineFlags.h"
#include "ManagedScanner.h"
#include "Platform/Base/Machine.h"
#include "Platform/Windows.h"
#include "ScanEngine.h"
#include "TestRoot.h"

using namespace scannerbench;
using Clock = std::chrono::steady_clock;

namespace {

// The scan options of a fresh machine: cure, archives, packed, warnings and
// both mail kinds.
constexpr unsigned long kScanOptions = 0x77;
// The scan threads of a new manager start this long after it is ready.
constexpr double kThreadsStarted = 1.2;

struct OptionsT {
    std::vector<unsigned> threads{1, 8, 15};
    unsigned files = 400;
    unsigned rounds = 7;
    bool cleanCache = true;
    bool eicar = true;
    bool synthetic = true;
    unsigned bodies = 20000;
    unsigned hashes = 1000000;
};

void Usage(FILE* out)
{
    std::fprintf(out,
                 "usage: scanner_bench [options]\n"
                 "  --threads LIST       scan threads on both sides, comma separated (default 1,8,15)\n"
                 "  --files N            objects in the corpus (default 400)\n"
                 "  --rounds N           timed pairs of rounds; the median ratio counts (default 7)\n"
                 "  --cache warm|off     warm: both sides scan the corpus once before timing, filling\n"
                 "                       libclamav's cache of clean files; off: that cache is off on\n"
                 "                       both sides (default warm)\n"
                 "  --database eicar|synthetic|both   (default both)\n"
                 "  --bodies N           body signatures of the synthetic database (default 20000)\n"
                 "  --hashes N           MD5 signatures of the synthetic database (default 1000000)\n"
                 "  --help\n"
                 "Prints, last, the ratio of the manager's throughput to libclamav's for each database\n"
                 "and thread count.\n");
}

// -1 to run, else the exit code.
int ParseArguments(int argc, char** argv, OptionsT* options)
{
    using bench::Taken;
    return bench::ReadOptions(argc, argv, "scanner_bench", Usage, [&](const std::string& name, const std::string& value) {
        bool ok = false;
        if (name == "--threads") ok = bench::ParseNumbers(value, 1, 256, &options->threads);
        else if (name == "--files") ok = bench::ParseNumber(value, 10, 1000000, &options->files);
        else if (name == "--rounds") ok = bench::ParseNumber(value, 1, 1000, &options->rounds);
        else if (name == "--bodies") ok = bench::ParseNumber(value, 0, 10000000, &options->bodies);
        else if (name == "--hashes") ok = bench::ParseNumber(value, 0, 100000000, &options->hashes);
        else if (name == "--cache") {
            ok = value == "warm" || value == "off";
            options->cleanCache = value == "warm";
        } else if (name == "--database") {
            ok = value == "eicar" || value == "synthetic" || value == "both";
            options->eicar = value != "synthetic";
            options->synthetic = value != "eicar";
        } else {
            return Taken::unknown;
        }
        return ok ? Taken::yes : Taken::bad;
    });
}

struct FoldersT {
    std::string root, temp, store;
};

// What a child process measured, sent back through a pipe.
struct MeasuredT {
    double directSeconds = 0;   // median round
    double managerSeconds = 0;  // median round
    double ratio = 0;           // median of the rounds' ratios
    double loadSeconds = 0;     // the direct engine's load and compile
    double readySeconds = 0;    // the manager's start until ready
    double coldSeconds = 0;     // one thread, the corpus's first scan
    unsigned signatures = 0;
    RoundT directVerdicts, managerVerdicts;
    bool consistent = true;  // every round of both sides gave the same verdicts
};

void SetCleanCache(bool on)
{
    const DWORD value = on ? 1 : 0;
    RegSetKeyValueW(HKEY_LOCAL_MACHINE, CScanEngine::kSettingsKey, u"CleanCache", REG_DWORD, &value, sizeof value);
}

// The database's size and speed: its load time and one thread's first scan
// of the corpus (cache or not, every file is new to the engine then).
MeasuredT MeasureDatabase(const DatabaseT& database, const FoldersT& folders, const CorpusT& corpus)
{
    MeasuredT measured;
    DirectScanner direct(database.folder, folders.temp, false);
    measured.loadSeconds = direct.LoadSeconds();
    measured.signatures = direct.Signatures();
    const RoundT cold = direct.Scan(corpus.paths, 1, scanner::ToEngineFlags(kScanOptions));
    measured.coldSeconds = cold.seconds;
    measured.directVerdicts = cold;
    return measured;
}

MeasuredT MeasureRun(const DatabaseT& database, const FoldersT& folders, const CorpusT& corpus, unsigned threads,
                     const OptionsT& options)
{
    MeasuredT measured;
    SetCleanCache(options.cleanCache);
    const unsigned long flags = scanner::ToEngineFlags(kScanOptions);
    ManagedScanner manager(database.folder, folders.temp, folders.store, threads, kScanOptions);
    const auto ready = Clock::now();
    measured.readySeconds = manager.ReadySeconds();
    DirectScanner direct(database.folder, folders.temp, options.cleanCache);
    measured.loadSeconds = direct.LoadSeconds();

    // Warmed alike: each side scans the corpus before it is timed, and the
    // manager's threads have all started.
    RoundT first = direct.Scan(corpus.paths, threads, flags);
    measured.directVerdicts = first;
    do {
        measured.managerVerdicts = manager.Scan(corpus.objects);
    } while (std::chrono::duration<double>(Clock::now() - ready).count() < kThreadsStarted);
    measured.consistent = first.SameVerdicts(measured.managerVerdicts);

    std::vector<double> directTimes, managerTimes, ratios;
    for (unsigned round = 0; round < options.rounds; ++round) {
        // Alternating, so that a change in the machine's load falls on both.
        for (int side = 0; side < 2; ++side) {
            if ((side == 0) == (round % 2 == 0)) {
                const RoundT r = direct.Scan(corpus.paths, threads, flags);
                measured.consistent = measured.consistent && r.SameVerdicts(first);
                directTimes.push_back(r.seconds);
            } else {
                const RoundT r = manager.Scan(corpus.objects);
                measured.consistent = measured.consistent && r.SameVerdicts(first);
                managerTimes.push_back(r.seconds);
            }
        }
        // The two rounds of a pair ran one after the other, under much the
        // same load: their ratio is steadier than the ratio of medians.
        ratios.push_back(directTimes.back() / managerTimes.back());
    }
    measured.directSeconds = bench::Median(directTimes);
    measured.managerSeconds = bench::Median(managerTimes);
    measured.ratio = bench::Median(ratios);
    return measured;
}

// Runs `work` in a child process and returns what it measured.
template <class Work>
MeasuredT InChild(Work work)
{
    int fds[2];
    if (::pipe(fds) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        const MeasuredT measured = work();
        const ssize_t written = ::write(fds[1], &measured, sizeof measured);
        std::fflush(nullptr);
        ::_exit(written == static_cast<ssize_t>(sizeof measured) ? 0 : 1);
    }
    ::close(fds[1]);
    MeasuredT measured;
    size_t got = 0;
    while (got < sizeof measured) {
        const ssize_t n = ::read(fds[0], reinterpret_cast<char*>(&measured) + got, sizeof measured - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (got != sizeof measured || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "scanner_bench: a measuring process failed\n");
        std::exit(1);
    }
    return measured;
}

}  // namespace

int main(int argc, char** argv)
{
    OptionsT options;
    const int exitCode = ParseArguments(argc, argv, &options);
    if (exitCode >= 0) return exitCode;

    // A machine root of its own, removed at the end.
    testsupport::TestRoot root;
    FoldersT folders{root.path(), root / "temp", root / "store"};
    platform::MakeFolders(folders.temp);
    platform::MakeFolders(folders.store);
    const CorpusT corpus = WriteCorpus(folders.store, options.files, 42);
    std::vector<DatabaseT> databases;
    if (options.eicar) databases.push_back(WriteEicarDatabase(root / "bases-eicar"));
    if (options.synthetic) {
        databases.push_back(WriteSyntheticDatabase(root / "bases-synthetic", options.bodies, options.hashes, 7));
    }

    const double megabytes = static_cast<double>(corpus.bytes) / (1024.0 * 1024.0);
    std::printf("corpus: %u files of random bytes, %.1f MB, %u with the EICAR test file\n", options.files, megabytes,
                corpus.infected);
    std::printf("scan options 0x%lX, libclamav's clean cache %s, %u timed pairs of rounds (medians)\n", kScanOptions,
                options.cleanCache ? "on, both sides warmed with one untimed round" : "off on both sides",
                options.rounds);
    for (const DatabaseT& database : databases) {
        const MeasuredT info = InChild([&] { return MeasureDatabase(database, folders, corpus); });
        std::printf("database %-9s: %u body and %u hash signatures (%u loaded), %.1f MB, load and compile %.2f s, "
                    "scan speed on random data %.1f MB/s (one thread, first scan)\n",
                    database.name.c_str(), database.bodySignatures, database.hashSignatures, info.signatures,
                    static_cast<double>(database.bytes) / (1024.0 * 1024.0), info.loadSeconds,
                    megabytes / info.coldSeconds);
    }

    std::printf("\n%-10s %7s %12s %12s %12s  %s\n", "database", "threads", "direct MB/s", "manager MB/s", "ratio",
                "verdicts");
    struct Line {
        std::string database;
        unsigned threads;
        double ratio;
        bool consistent;
    };
    std::vector<Line> lines;
    bool allConsistent = true;
    for (const DatabaseT& database : databases) {
        for (unsigned threads : options.threads) {
            const MeasuredT m = InChild([&] { return MeasureRun(database, folders, corpus, threads, options); });
            const double ratio = m.ratio;
            std::printf("%-10s %7u %12.1f %12.1f %12.3f  direct %s; manager %s%s\n", database.name.c_str(), threads,
                        megabytes / m.directSeconds, megabytes / m.managerSeconds, ratio,
                        m.directVerdicts.Verdicts().c_str(), m.managerVerdicts.Verdicts().c_str(),
                        m.consistent ? "" : "  DIFFER");
            std::fflush(stdout);
            lines.push_back({database.name, threads, ratio, m.consistent});
            allConsistent = allConsistent && m.consistent;
        }
    }
    std::printf("\n");
    for (const Line& line : lines) {
        std::printf("ratio (manager / libclamav) %-9s %2u threads: %.3f%s\n", line.database.c_str(), line.threads,
                    line.ratio, line.consistent ? "" : " (verdicts differ: not comparable)");
    }
    return allConsistent ? 0 : 3;
}
