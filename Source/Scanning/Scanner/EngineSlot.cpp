#include "EngineSlot.h"

#include <utility>

namespace scanner {

CEngineLease::~CEngineLease()
{
    // The result of uninit is of no use to anyone.
    if (uninit_ && engine_) engine_->uninit();
}

EngineLeasePtr CEngineSlot::Acquire() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return current_;
}

void CEngineSlot::Replace(IScanEngine* engine)
{
    EngineLeasePtr next = engine ? std::make_shared<CEngineLease>(engine) : nullptr;
    EngineLeasePtr previous;
    {
        std::lock_guard<std::mutex> guard(lock_);
        previous = std::exchange(current_, std::move(next));
    }
    // `previous` is dropped here, outside the lock: when no scan holds it, it is
    // uninitialised now, otherwise by its last scan.
}

void CEngineSlot::Clear(bool uninit)
{
    EngineLeasePtr previous;
    {
        std::lock_guard<std::mutex> guard(lock_);
        previous = std::exchange(current_, nullptr);
    }
    if (previous && !uninit) previous->SkipUninit();
}

bool CEngineSlot::Empty() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return current_ == nullptr;
}

}  // namespace scanner
