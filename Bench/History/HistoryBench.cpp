// Lookups, updates and a mix of both per second on a history of 100,000
// addresses, from 1 to N threads at once, through the history object's
// IChronex with its expiry thread running. Each call is made as a caller
// makes it: the address in a string of its own, the strings handed back
// freed. Prints, last, the ratio of N threads to one thread for each kind
// of call, and the 8-thread lookups against 5,000,000 a second.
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

// Calls per second from `threads` threads together, for `seconds`.
double Rate(const BenchHistory& history, Kind kind, unsigned threads, double seconds)
{
    std::atomic<bool> stop{false};
    std::atomic<unsigned long long> calls{0};
    std::barrier start(threads + 1);
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            // Each thread walks the addresses in its own order.
            size_t index = t * 7919;
            unsigned long long mine = 0;
            start.arrive_and_wait();
            while (!stop.load(std::memory_order_relaxed)) {
                for (int i = 0; i < 64; ++i) {
                    history.Call(kind, index);
                    index += 104729;
                }
                mine += 64;
            }
            calls += mine;
        });
    }
    start.arrive_and_wait();
    const auto begun = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (std::thread& thread : pool) thread.join();
    return static_cast<double>(calls.load()) / std::chrono::duration<double>(Clock::now() - begun).count();
}

void Usage(FILE* out)
{
    std::fprintf(out,
                 "usage: history_bench [--threads LIST] [--addresses N] [--rounds N] [--seconds S] [--help]\n"
                 "  --threads LIST   thread counts, comma separated, 1 among them (default 1,2,4,8,15)\n"
                 "  --addresses N    addresses in the history (default 100000)\n"
                 "  --rounds N       rounds per measure; the median counts (default 3)\n"
                 "  --seconds S      length of one round (default 0.5)\n"
                 "Prints, last, the ratio of each thread count to one thread for lookups, updates and\n"
                 "the mix (nine lookups to one update), and 8-thread lookups against 5,000,000 a second.\n");
}

bool Number(const std::string& text, unsigned low, unsigned high, unsigned* value)
{
    char* end = nullptr;
    const unsigned long parsed = std::strtoul(text.c_str(), &end, 10);
    if (text.empty() || *end != 0 || parsed < low || parsed > high) return false;
    *value = static_cast<unsigned>(parsed);
    return true;
}

bool ParseArguments(int argc, char** argv, OptionsT* options, bool* help)
{
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--help" || name == "-h") {
            *help = true;
            return true;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "history_bench: %s needs a value\n", name.c_str());
            return false;
        }
        const std::string value = argv[++i];
        bool ok = true;
        if (name == "--threads") {
            options->threads.clear();
            for (size_t start = 0; ok && start <= value.size();) {
                const size_t comma = std::min(value.find(',', start), value.size());
                unsigned count = 0;
                ok = Number(value.substr(start, comma - start), 1, 256, &count);
                options->threads.push_back(count);
                start = comma + 1;
            }
            ok = ok && std::find(options->threads.begin(), options->threads.end(), 1u) != options->threads.end();
        } else if (name == "--addresses") {
            ok = Number(value, 1, 10000000, &options->addresses);
        } else if (name == "--rounds") {
            ok = Number(value, 1, 100, &options->rounds);
        } else if (name == "--seconds") {
            char* end = nullptr;
            options->seconds = std::strtod(value.c_str(), &end);
            ok = *end == 0 && options->seconds >= 0.01 && options->seconds <= 60;
        } else {
            std::fprintf(stderr, "history_bench: unknown option %s\n", name.c_str());
            return false;
        }
        if (!ok) {
            std::fprintf(stderr, "history_bench: bad value for %s: %s\n", name.c_str(), value.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    OptionsT options;
    bool help = false;
    if (!ParseArguments(argc, argv, &options, &help)) {
        Usage(stderr);
        return 2;
    }
    if (help) {
        Usage(stdout);
        return 0;
    }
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
        for (unsigned threads : options.threads) {
            std::vector<double> measured;
            for (unsigned round = 0; round < options.rounds; ++round) {
                measured.push_back(Rate(history, kind, threads, options.seconds));
            }
            std::sort(measured.begin(), measured.end());
            rates.back().push_back(measured[measured.size() / 2]);
            std::printf(" %12.0f", rates.back().back());
            std::fflush(stdout);
        }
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
