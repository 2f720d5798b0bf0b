// The firewall host: the application filters it loaded, the fronts through
// which clients reach it, the sessions and connections, the event loop and
// the completion pool. `platform firewall` runs one; the tests make their own
// with scripted filters.
#pragma once

#include <netinet/in.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "Interfaces/Fwx.h"
#include "Platform/Com/Com.h"
#include "Platform/Fwx/Announcements.h"
#include "Platform/Fwx/CompletionPool.h"
#include "Platform/Fwx/EventLoop.h"
#include "Platform/Fwx/FirewallSettings.h"

namespace fwx {

class FwxConnection;
class FwxOverlapped;
class FwxSession;
class Listener;
enum class Front;

class FirewallCore {
public:
    explicit FirewallCore(FirewallSettings settings);
    ~FirewallCore();
    FirewallCore(const FirewallCore&) = delete;
    FirewallCore& operator=(const FirewallCore&) = delete;

    // A filter object of the caller's own, initialised at Start beside the
    // classes of the settings.
    void AddFilter(IFWXFilter* filter);
    // Loads and initialises the filters, then opens the fronts. On failure
    // the reason is in `error` and nothing is left running.
    HRESULT Start(std::string* error);
    // Closes the fronts, cuts every connection, waits for their filters to be
    // detached, detaches the sessions and shuts the filters down.
    void Stop();

    // The fronts as they listen: ("socks", address), ("transparent", ...),
    // ("forward", ...), in the order of the settings.
    std::vector<std::pair<std::string, sockaddr_in>> Fronts() const;

    // For the host's objects.
    const FirewallSettings& Settings() const { return settings_; }
    CompletionPool& Pool() { return pool_; }
    EventLoop& Loop() { return loop_; }
    AnnouncementTable& Announcements() { return announcements_; }
    IFWXFirewall* Firewall() { return firewall_; }
    const std::vector<CComPtr<IFWXFilter>>& Filters() const { return filters_; }
    bool ArmOverlapped(FwxOverlapped* overlapped);

    // A client connected through a front.
    void NewConnection(int fd, const sockaddr_in& peer, const sockaddr_in& destination, Front front);
    void ConnectionFinished(FwxConnection* connection);
    // The session of a client address, counting one more connection.
    CComPtr<FwxSession> AcquireSession(const sockaddr_in& client);
    void AdoptSession(FwxSession* session);
    void ReleaseSession(FwxSession* session);
    // The port that the filters' hooks see for a destination port (host order).
    USHORT PresentedPort(USHORT port) const;
    size_t ConnectionCount();

private:
    void OnFileCompletion(OVERLAPPED* overlapped, BOOL success, DWORD bytes, DWORD error);
    void Tick();
    HRESULT LoadFilters(std::string* error);
    void ShutdownFilters();

    FirewallSettings settings_;
    CompletionPool pool_;
    EventLoop loop_;
    AnnouncementTable announcements_;
    CComPtr<IFWXFirewall> firewall_;
    std::vector<CComPtr<IFWXFilter>> given_;
    std::vector<CComPtr<IFWXFilter>> filters_;
    std::vector<std::unique_ptr<Listener>> listeners_;
    bool started_ = false;
    bool comInitialized_ = false;

    std::mutex lock_;
    std::set<CComPtr<FwxConnection>> connections_;
    std::map<uint32_t, CComPtr<FwxSession>> sessions_;
    std::unordered_map<OVERLAPPED*, CComPtr<FwxOverlapped>> armed_;
    bool stopping_ = false;
    std::condition_variable drained_;
};

}  // namespace fwx
