// The tasks of a taskpad as the console enumerates them: one task per Next,
// each handed out as fresh task-memory copies (the console frees them); the
// enumerator keeps and frees its own records.
#pragma once

#include <atomic>
#include <vector>

#include "SnapinNode.h"

namespace ubraconsole {

class TaskEnumerator final : public IEnumTASK {
public:
    static HRESULT Create(std::vector<TaskRecord> tasks, IEnumTASK** enumerator);

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT Next(ULONG count, MMC_TASK* tasks, ULONG* fetched) override;
    HRESULT Skip(ULONG count) override;
    HRESULT Reset() override;
    HRESULT Clone(IEnumTASK** clone) override;

private:
    explicit TaskEnumerator(std::vector<TaskRecord> tasks);
    ~TaskEnumerator();

    std::atomic<ULONG> references_{1};
    std::vector<TaskRecord> tasks_;
    size_t next_ = 0;
};

}  // namespace ubraconsole
