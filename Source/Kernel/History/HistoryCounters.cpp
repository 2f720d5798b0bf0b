#include "Kernel/History/HistoryCounters.h"

#include <mutex>

#include "Common/CritSectionLock.h"

std::shared_ptr<CHistoryCounters> CHistoryCounters::Process()
{
    // Held by the histories alone: the library is freed with the last of them,
    // before the module that loaded it can go.
    static std::mutex lock;
    static std::weak_ptr<CHistoryCounters> binding;
    std::lock_guard<std::mutex> guard(lock);
    std::shared_ptr<CHistoryCounters> current = binding.lock();
    if (!current) {
        current = std::make_shared<CHistoryCounters>();
        binding = current;
    }
    return current;
}

CHistoryCounters::~CHistoryCounters()
{
    CCritSectionLock guard(lock_);
    setCounter_ = nullptr;
    getSign_ = nullptr;
    library_.reset();
}

void CHistoryCounters::Bind()
{
    CCritSectionLock guard(lock_);
    if (setCounter_.load() != nullptr) return;
    // A failed binding is tried again by the next history of the process.
    getSign_ = nullptr;
    library_ = std::make_unique<CCounterLibrary>();
    auto* setCounter = reinterpret_cast<SetCounterFn>(library_->Resolve("SetCounter"));
    if (setCounter == nullptr) {
        library_.reset();
        return;
    }
    getSign_ = reinterpret_cast<GetSignFn>(library_->Resolve("GetSign"));
    setCounter_ = setCounter;
}

DWORD CHistoryCounters::ReadSign(DWORD slot) const
{
    GetSignFn getSign = getSign_.load();
    DWORD value = 0;
    if (getSign == nullptr || FAILED(getSign(slot, &value))) return 0;
    return value;
}

void CHistoryCounters::CountUpdate()
{
    SetCounterFn setCounter = setCounter_.load();
    if (setCounter == nullptr) return;
    // Under the lock, so that the slot never goes back to an older count.
    CCritSectionLock guard(lock_);
    setCounter(kUpdatedSlot, static_cast<DWORD>(++updates_));
}
