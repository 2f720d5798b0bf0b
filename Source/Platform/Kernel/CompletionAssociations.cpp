#include "Platform/Kernel/Detail/CompletionAssociations.h"

namespace platform {

CompletionAssociations& CompletionAssociations::Instance()
{
    static auto* associations = new CompletionAssociations();  // never destroyed: I/O may complete during exit
    return *associations;
}

bool CompletionAssociations::Associate(const std::shared_ptr<KernelObject>& object, std::shared_ptr<CompletionPort> port,
                                       ULONG_PTR key)
{
    std::lock_guard<std::mutex> guard(lock_);
    PurgeEnded();
    return entries_.emplace(std::weak_ptr<KernelObject>(object), Association{std::move(port), key}).second;
}

bool CompletionAssociations::Find(const std::shared_ptr<KernelObject>& object, std::shared_ptr<CompletionPort>* port,
                                  ULONG_PTR* key)
{
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = entries_.find(std::weak_ptr<KernelObject>(object));
    if (it == entries_.end()) return false;
    if (port != nullptr) *port = it->second.port;
    if (key != nullptr) *key = it->second.key;
    return true;
}

// Objects that have ended release their ports; done on each new association,
// so the table never holds more than the live objects plus those ended since.
void CompletionAssociations::PurgeEnded()
{
    for (auto it = entries_.begin(); it != entries_.end();) {
        it = it->first.expired() ? entries_.erase(it) : std::next(it);
    }
}

}  // namespace platform
