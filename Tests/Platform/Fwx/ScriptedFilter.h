// A scripted application filter for the host's tests. It records what the
// host does to it: every completion against the operations it started (each
// must come back exactly once), and any call that arrives while another call
// of the filter is running on the same thread (the host must never call a
// filter from inside that filter's call).
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Interfaces/Fwx.h"
#include "Platform/Com/Com.h"

namespace fwxtest {

enum class Script {
    Relay,        // both ways, the next read after the send
    Burst,        // sends `blocks` numbered blocks to the client, then closes
    Deny,         // denies every connection
    Announce,     // announces the next connection to `announced` as its own
};

struct FilterLog {
    std::atomic<int> reentered{0};      // calls into the filter from inside its own call
    std::atomic<int> duplicates{0};     // completions of an operation already completed
    std::atomic<int> strangers{0};      // completions of operations never started
    std::atomic<int> connects{0};       // connect events offered
    std::atomic<int> attached{0};       // data filters attached
    std::atomic<int> detached{0};       // data filters detached
    std::atomic<int> announcedFilters{0};  // data filters made by the announcement's factory
    std::atomic<int> sessions{0};
    std::atomic<int> sessionDetaches{0};
    std::atomic<USHORT> lastPort{0};    // the port of the last connect event
    std::atomic<DWORD> lastSource{0};
    std::atomic<uint32_t> externalPeer{0};   // the server's address, as SetSockets was told it
    std::mutex lock;
    std::set<UINT_PTR> outstanding;     // operations started and not completed
    CComPtr<IFWXFirewallAction> action;
};

struct ScriptOptions {
    Script script = Script::Relay;
    int blocks = 0;
    DWORD blockSize = 0;
    bool abortive = false;
    USHORT hookedPort = 80;
    DWORD sources = 0xC0000000;
    sockaddr_in announced{};
    DWORD announceEvent = fwx_Connect_Tcp;
};

// A new filter object with one reference, for FirewallCore::AddFilter.
CComPtr<IFWXFilter> MakeScriptedFilter(const ScriptOptions& options, FilterLog* log);

}  // namespace fwxtest
