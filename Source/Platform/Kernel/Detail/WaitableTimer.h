// A waitable timer: a signal that the process's timer queue sets when due.
#pragma once

#include "Platform/Kernel/Waitable.h"

namespace platform {

class WaitableTimer : public SignalObject {
public:
    explicit WaitableTimer(bool manualReset);
    ~WaitableTimer() override;
};

}  // namespace platform
