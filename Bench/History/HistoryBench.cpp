// Lookups and updates per second on a history of 100,000 addresses, from one
// thread and from many at once, through the history object's IChronex with its
// expiry thread running.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Common/Codes/ResultCodes.h"
#include "Kernel/History/Chronex.h"
#include "Platform/Windows.h"

namespace {

constexpr size_t kAddresses = 100000;

std::u16string AddressOf(size_t index)
{
    return platform::Widen("http://host" + std::to_string(index % 977) + ".example/path/object" +
                           std::to_string(index) + ".bin");
}

// The one history of the benchmark, filled once, shared by every thread.
class BenchHistory {
public:
    static BenchHistory& Instance()
    {
        static BenchHistory history;
        return history;
    }
    IChronex* history() const { return history_; }
    BSTR Address(size_t index) const { return addresses_[index % addresses_.size()]; }

private:
    ~BenchHistory()
    {
        history_.Release();
        for (BSTR address : addresses_) SysFreeString(address);
        CoUninitialize();
        std::error_code ignored;
        if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
    }
    BenchHistory()
    {
        // A machine root of its own: the history reads the registry for the
        // counter library and must find nothing of a real machine there.
        std::string root = (std::filesystem::temp_directory_path() / "ubra-bench-XXXXXX").string();
        if (mkdtemp(root.data()) != nullptr) {
            root_ = root;
            setenv("PLATFORM_ROOT", root.c_str(), 1);
        }
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        CComObject<CChronex>* object = nullptr;
        if (FAILED(CComObject<CChronex>::CreateInstance(&object))) std::abort();
        history_ = object;
        addresses_.reserve(kAddresses);
        for (size_t i = 0; i < kAddresses; ++i) {
            const std::u16string url = AddressOf(i);
            addresses_.push_back(SysAllocStringLen(url.data(), static_cast<UINT>(url.size())));
            HistoryItemT item{addresses_.back(), i % 10 == 0 ? historyInfected : historyClean, {}, 0, nullptr};
            history_->addItem(&item);
        }
    }

    std::string root_;
    CComPtr<IChronex> history_;
    std::vector<BSTR> addresses_;
};

// A lookup hands back copies of the item's strings, which the caller frees.
void BM_Lookup(benchmark::State& state)
{
    BenchHistory& bench = BenchHistory::Instance();
    size_t index = static_cast<size_t>(state.thread_index()) * 7919;
    for (auto _ : state) {
        BSTR url = SysAllocString(bench.Address(index));
        HistoryItemT item{url, historyUnknown, {}, 0, nullptr};
        const HRESULT hr = bench.history()->addItem(&item);
        benchmark::DoNotOptimize(hr);
        SysFreeString(item.url);
        SysFreeString(item.virusName);
        index += 104729;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Update(benchmark::State& state)
{
    BenchHistory& bench = BenchHistory::Instance();
    size_t index = static_cast<size_t>(state.thread_index()) * 7919;
    for (auto _ : state) {
        HistoryItemT item{bench.Address(index), historyInfected, {}, 0, nullptr};
        const HRESULT hr = bench.history()->addItem(&item);
        benchmark::DoNotOptimize(hr);
        index += 104729;
    }
    state.SetItemsProcessed(state.iterations());
}

// Nine lookups to one update, as a proxy sees its traffic.
void BM_Mixed(benchmark::State& state)
{
    BenchHistory& bench = BenchHistory::Instance();
    size_t index = static_cast<size_t>(state.thread_index()) * 7919;
    for (auto _ : state) {
        const bool update = index % 10 == 0;
        BSTR url = SysAllocString(bench.Address(index));
        HistoryItemT item{url, update ? historyClean : historyUnknown, {}, 0, nullptr};
        const HRESULT hr = bench.history()->addItem(&item);
        benchmark::DoNotOptimize(hr);
        SysFreeString(item.url);
        SysFreeString(item.virusName);
        index += 104729;
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_Lookup)->ThreadRange(1, 16)->UseRealTime();
BENCHMARK(BM_Update)->ThreadRange(1, 16)->UseRealTime();
BENCHMARK(BM_Mixed)->ThreadRange(1, 16)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
