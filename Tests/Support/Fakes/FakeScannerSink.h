// A scanner client's sink that records every verdict, in order and by task
// (a verdict may arrive before the scan call has returned its task id), and
// can be scripted to fail its next calls.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "FakeObject.h"
#include "Interfaces/Scanner.h"
#include "Platform/Base/Strings.h"

namespace fakes {

struct Verdict {
    GUID task{};
    GUID object{};
    ScanningResultT result = sresultUnknown;
    std::u16string virusName;
    std::string virus;  // the same name, narrowed
};

class FakeScannerSink final : public FakeObject<IScannerMgrEvents> {
public:
    // How many calls answer E_FAIL (after being recorded) before calls succeed again.
    std::atomic<int> failNext{0};

    HRESULT scanningCompleted(GUID task, GUID object, ScanningResultT result, BSTR virusName) override
    {
        const std::u16string name = virusName ? std::u16string(virusName) : std::u16string();
        std::lock_guard<std::mutex> guard(lock_);
        verdicts_.push_back({task, object, result, name, platform::Narrow(name)});
        arrived_.notify_all();
        if (failNext.load() > 0) {
            --failNext;
            return E_FAIL;
        }
        return S_OK;
    }

    // Until `count` verdicts arrived in all, within the bound.
    bool WaitForCount(size_t count, std::chrono::milliseconds bound = std::chrono::seconds(20))
    {
        std::unique_lock<std::mutex> guard(lock_);
        return arrived_.wait_for(guard, bound, [&] { return verdicts_.size() >= count; });
    }
    // The verdict of one task, waiting for it within the bound.
    bool WaitForTask(const GUID& task, Verdict& verdict, std::chrono::milliseconds bound = std::chrono::seconds(20))
    {
        std::unique_lock<std::mutex> guard(lock_);
        return arrived_.wait_for(guard, bound, [&] {
            for (const Verdict& v : verdicts_) {
                if (v.task == task) {
                    verdict = v;
                    return true;
                }
            }
            return false;
        });
    }
    // The same, for a comparison: a verdict that never came reads as
    // sresultUnknown with the virus name "<no verdict>".
    Verdict Of(const GUID& task, std::chrono::milliseconds bound = std::chrono::seconds(20))
    {
        Verdict verdict;
        if (!WaitForTask(task, verdict, bound)) {
            verdict = Verdict{task, GUID{}, sresultUnknown, u"<no verdict>", "<no verdict>"};
        }
        return verdict;
    }
    std::vector<Verdict> Verdicts()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return verdicts_;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return verdicts_.size();
    }

private:
    std::mutex lock_;
    std::condition_variable arrived_;
    std::vector<Verdict> verdicts_;
};

}  // namespace fakes
