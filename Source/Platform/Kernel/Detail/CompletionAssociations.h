// Which completion port, with which key, each associated object posts to.
// Entries are keyed by the object, not the handle, so that a duplicated handle
// shares the association and an object's end ends it.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "Platform/Kernel/CompletionPort.h"

namespace platform {

class CompletionAssociations {
public:
    static CompletionAssociations& Instance();

    // False when the object is associated already.
    bool Associate(const std::shared_ptr<KernelObject>& object, std::shared_ptr<CompletionPort> port, ULONG_PTR key);
    bool Find(const std::shared_ptr<KernelObject>& object, std::shared_ptr<CompletionPort>* port, ULONG_PTR* key);

private:
    struct Association {
        std::shared_ptr<CompletionPort> port;
        ULONG_PTR key;
    };
    void PurgeEnded();

    std::mutex lock_;
    std::map<std::weak_ptr<KernelObject>, Association, std::owner_less<std::weak_ptr<KernelObject>>> entries_;
};

}  // namespace platform
