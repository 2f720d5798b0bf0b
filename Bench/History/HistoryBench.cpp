// Lookups, updates and a mix of both per second on a history of 100,000
// addresses, from 1 to N threads at once, through the history object's
// IChronex with its expiry thread running. Each call is made as a caller
// makes it: the address in a string of its own, the strings handed back
// freed. Under each rate, the cores its threads had (their CPU time over the
// wall time: on a shared machine it can be below the thread count). Prints,
// last, the ratio of N threads to one thread for each kind of call, and the
// 8-thread lookups against 5,000,000 a second.
//
//   history_bench --help
#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "BenchOptions.h"
#include "Common/Codes/ResultCodes.h"
#include "Kernel/History/Chronex.h"
#include "Platform/Windows.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr double kLookupGoal = 5000000;

struct OptionsT {
    std::vector<unsigned> threads{1, 2, 4, 8, 15};
    unsigned addresses = 100000;
    unsigned rounds = 3;
    double seconds = 0.5;
};

enum class Kind { lookup, update, mixed };
const char* NameOf(Kind kind) { return kind == Kind::lookup ? "lookup" : kind == Kind::update ? "update" : "mixed"; }

std::u16string AddressOf(size_t index)
{
    return platform::Widen("http://host" + std::to_string(index % 977) + ".example/path/object" +
                           std::to_string(index) + ".bin");
}

// The one history of the benchmark, in a machine root of its own, filled once
// and shared by every thread.
class BenchHistory {
public:
    explicit BenchHistory(unsigned addresses)
    {
        // The history reads the registry for the counter library and must
        // find nothing of a real machine there.
        std::string root = (std::filesystem::temp_directory_path() / "ubra-bench-XXXXXX").string();
        if (mkdtemp(root.data()) == nullptr) std::abort();
        root_ = root;
        setenv("PLATFORM_ROOT", root.c_str(), 1);
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        CComObject<CChronex>* object = nullptr;
        if (FAILED(CComObject<CChronex>::CreateInstance(&object))) std::abort();
        history_ = object;
        for (size_t i = 0; i < addresses; ++i) {
            addresses_.push_back(AddressOf(i));
            const std::u16string& url = addresses_.back();
            BSTR text = SysAllocStringLen(url.data(), static_cast<UINT>(url.size()));
            BSTR virus = i % 10 == 0 ? SysAllocString(u"Bench.Virus") : nullptr;
            HistoryItemT item{text, i % 10 == 0 ? historyInfected : historyClean, {}, 0, virus};
            history_->addItem(&item);
            SysFreeString(item.url);
            SysFreeString(item.virusName);
        }
    }
    ~BenchHistory()
    {
        history_.Release();
        CoUninitialize();
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    // One call of the kind, for the address at `index`.
    void Call(Kind kind, size_t index) const
    {
        const std::u16string& url = addresses_[index % addresses_.size()];
        const bool update = kind == Kind::update || (kind == Kind::mixed && index % 10 == 0);
        HistoryItemT item{SysAllocStringLen(url.data(), static_cast<UINT>(url.size())),
                          update ? historyClean : historyUnknown, {}, 0, nullptr};
        const HRESULT hr = history_->addItem(&item);
        if (hr != (update ? HIST_S_UPDATED : HIST_S_FOUND)) {
            std::fprintf(stderr, "unexpected answer 0x%08X\n", static_cast<unsigned>(hr));
            std::exit(1);
        }
        SysFreeString(item.url);
        SysFreeString(item.virusName);
    }

private:
    std::string root_;
    CComPtr<IChronex> history_;
    std::vector<std::u16string> addresses_;
};

struct RateT {
    double callsPerSecond = 0;
    // The threads' CPU time over the wall time: how many cores they had. On
    // a machine shared with other work it can be below the thread count,
    // and the rate with it.
    double cores = 0;
};

// Calls per second from `threads` threads together, for `seconds`.
RateT Rate(const BenchHistory& history, Kind kind, unsigned threads, double seconds)
{
    std::atomic<bool> stop{false};
    std::atomic<unsigned long long> calls{0};
    std::atomic<double> cpuSeconds{0};
    std::barrier start(threads + 1);
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            // Each thread walks the addresses in its own order.
            size_t index = t * 7919;
            unsigned long long mine = 0;
            start.arrive_and_wait();
            const double cpuStart = bench::ThreadCpuSeconds();
            while (!stop.load(std::memory_order_relaxed)) {
                for (int i = 0; i < 64; ++i) {
                    history.Call(kind, index);
                    index += 104729;
                }
                mine += 64;
            }
            cpuSeconds += bench::ThreadCpuSeconds() - cpuStart;
            calls += mine;
        });
    }
    start.arrive_and_wait();
    const auto begun = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (std::thread& thread : pool) thread.join();
    const double wall = std::chrono::duration<double>(Clock::now() - begun).count();
    return {static_cast<double>(calls.load()) / wall, cpuSeconds.load() / wall};
}

void Usage(FILE* out)
{
    std::fprintf(out,
                 "usage: history_bench [--threads LIST] [--addresses N] [--rounds N] [--seconds S] [--help]\n"
                 "  --threads LIST   thread counts, comma separated, 1 among them (default 1,2,4,8,15)\n"
                 "  --addresses N    addresses in the history (default 100000)\n"
                 "  --rounds N       rounds per measure; the median counts (default 3)\n"
                 "  --seconds S      length of one round (default 0.5)\n"
                 "Under each rate, the cores its threads had (their CPU time over the wall time).\n"
                 "Prints, last, the ratio of each thread count to one thread for lookups, updates and\n"
                 "the mix (nine lookups to one update), and 8-thread lookups against 5,000,000 a second.\n");
}

// -1 to run, else the exit code.
int ParseArguments(int argc, char** argv, OptionsT* options)
{
    using bench::Taken;
    return bench::ReadOptions(argc, argv, "history_bench", Usage, [&](const std::string& name, const std::string& value) {
        bool ok = false;
        if (name == "--threads") {
            ok = bench::ParseNumbers(value, 1, 256, &options->threads) &&
                 std::find(options->threads.begin(), options->threads.end(), 1u) != options->threads.end();
        } else if (name == "--addresses") {
            ok = bench::ParseNumber(value, 1, 10000000, &options->addresses);
        } else if (name == "--rounds") {
            ok = bench::ParseNumber(value, 1, 100, &options->rounds);
        } else if (name == "--seconds") {
            char* end = nullptr;
            options->seconds = std::strtod(value.c_str(), &end);
            ok = !value.empty() && *end == 0 && options->seconds >= 0.01 && options->seconds <= 60;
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
    BenchHistory history(options.addresses);
    std::printf("%u addresses, %u rounds of %.2f s (medians), calls per second\n", options.addresses, options.rounds,
                options.seconds);
    std::printf("%-8s", "threads");
    for (unsigned threads : options.threads) std::printf(" %12u", threads);
    std::printf("\n");
    const Kind kinds[] = {Kind::lookup, Kind::update, Kind::mixed};
    std::vector<std::vector<double>> rates;
    for (Kind kind : kinds) {
        std::printf("%-8s", NameOf(kind));
        rates.emplace_back();
        std::vector<double> cores;
        for (unsigned threads : options.threads) {
            std::vector<double> measured, hadCores;
            for (unsigned round = 0; round < options.rounds; ++round) {
                const RateT rate = Rate(history, kind, threads, options.seconds);
                measured.push_back(rate.callsPerSecond);
                hadCores.push_back(rate.cores);
            }
            rates.back().push_back(bench::Median(measured));
            cores.push_back(bench::Median(hadCores));
            std::printf(" %12.0f", rates.back().back());
            std::fflush(stdout);
        }
        std::printf("\n%-8s", "  cores");
        for (double had : cores) std::printf(" %12.2f", had);
        std::printf("\n");
    }
    std::printf("\n");
    const size_t one = std::find(options.threads.begin(), options.threads.end(), 1u) - options.threads.begin();
    for (size_t k = 0; k < 3; ++k) {
        for (size_t t = 0; t < options.threads.size(); ++t) {
            if (t == one) continue;
            std::printf("ratio (%u threads / 1 thread) %-6s %.2f\n", options.threads[t], NameOf(kinds[k]),
                        rates[k][t] / rates[k][one]);
        }
    }
    const auto eight = std::find(options.threads.begin(), options.threads.end(), 8u);
    if (eight != options.threads.end()) {
        std::printf("ratio (8-thread lookups / 5,000,000 a second) %.2f\n",
                    rates[0][eight - options.threads.begin()] / kLookupGoal);
    }
    // Before the history's own lines at its end.
    std::fflush(stdout);
    return 0;
}
