// The client's own scanner sink: keeps each verdict by its task id, so that a
// verdict that arrives before scanEx has returned the task id is not lost.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "Interfaces/Scanner.h"
#include "Platform/Windows.h"

namespace endtoend {

struct Verdict {
    GUID objectId{};
    ScanningResultT result = sresultUnknown;
    std::u16string virusName;
};

class VerdictSink final : public IScannerMgrEvents {
public:
    // Made with one reference, the caller's.
    VerdictSink() = default;
    VerdictSink(const VerdictSink&) = delete;
    VerdictSink& operator=(const VerdictSink&) = delete;

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT scanningCompleted(GUID scannerTaskID, GUID objectID, ScanningResultT scanningResult,
                              BSTR virusName) override;

    // The verdict of a task, waiting at most `timeoutMs` for it.
    bool WaitFor(const GUID& taskId, int timeoutMs, Verdict& verdict);
    // How many verdicts arrived in all.
    size_t Count();

private:
    ~VerdictSink() = default;

    std::atomic<ULONG> refs_{1};
    std::mutex lock_;
    std::condition_variable arrived_;
    std::map<GUID, Verdict, platform::GuidLess> verdicts_;
};

}  // namespace endtoend
