// The firewall actions of a control connection's announced data
// connections, by the announced IPv4 address and port (both in network byte
// order, ordered as unsigned numbers). The list holds one reference to each.
#pragma once

#include <cstdint>
#include <map>
#include <utility>

#include "Interfaces/Fwx.h"
#include "Platform/Com/Com.h"

class ActionsList {
public:
    ActionsList() = default;
    ActionsList(const ActionsList&) = delete;
    ActionsList& operator=(const ActionsList&) = delete;
    // The actions are released without being cancelled.
    ~ActionsList() = default;

    HRESULT Add(IFWXFirewallAction* action, uint32_t address, uint16_t port);
    // Cancels and forgets the action of the key, when there is one.
    HRESULT Remove(uint32_t address, uint16_t port);
    HRESULT CancelAll();
    size_t Count() const { return actions_.size(); }

private:
    using Key = std::pair<uint32_t, uint16_t>;
    static void Cancel(IFWXFirewallAction* action);
    std::map<Key, CComPtr<IFWXFirewallAction>> actions_;
};
