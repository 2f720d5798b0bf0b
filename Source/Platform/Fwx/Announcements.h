// The data connections that filters announced (SetDataFilterFactory): each
// waits for the one connection that matches its event, address and port, or
// for its cancellation, or for the end of its session.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "Interfaces/Fwx.h"
#include "Platform/Com/Com.h"

namespace fwx {

class FwxSession;

struct Announcement {
    DWORD eventType = 0;    // fwx_Connect_Tcp or fwx_AcceptedConnection
    uint32_t address = 0;   // network byte order
    uint16_t port = 0;      // network byte order
    CComPtr<IClassFactory> factory;
    DWORD priorityClass = 0;
    CComPtr<IUnknown> context;
    CComPtr<FwxSession> session;
};

class AnnouncementTable {
public:
    uint64_t Add(Announcement announcement);
    // False when it was taken or cancelled already.
    bool Cancel(uint64_t id);
    // The oldest announcement for this event and destination, removed.
    std::optional<Announcement> Take(DWORD eventType, uint32_t address, uint16_t port);
    // Removes those of a session (it ended) or all (the host stops). The
    // references go when the returned list goes: outside the lock.
    std::vector<Announcement> DropSession(const FwxSession* session);
    std::vector<Announcement> DropAll();
    size_t Count();

private:
    std::mutex lock_;
    uint64_t nextId_ = 1;
    std::map<uint64_t, Announcement> entries_;
};

}  // namespace fwx
