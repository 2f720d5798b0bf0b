/*
 * Ties the host together: Start brings up the pool and the loop, then the filters, then the
 * fronts, and Stop takes them down in an order that keeps each part alive while others still use
 * it. A client enters through NewConnection, is offered to the filters on a pool thread and leaves
 * through ConnectionFinished. Sessions are shared by client address and end with their last
 * counted connection. The maps and sets of live objects are guarded by lock_, and longer work is
 * done on copies taken under it.
 */
#include "Platform/Fwx/FirewallCore.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "Platform/Fwx/FwxConnection.h"
#include "Platform/Fwx/FwxFirewall.h"
#include "Platform/Fwx/FwxOverlapped.h"
#include "Platform/Fwx/FwxSession.h"
#include "Platform/Fwx/Listener.h"

namespace fwx {

FirewallCore::FirewallCore(FirewallSettings settings) : settings_(std::move(settings)) {}

FirewallCore::~FirewallCore() { Stop(); }

void FirewallCore::AddFilter(IFWXFilter* filter) { given_.emplace_back(filter); }

HRESULT FirewallCore::Start(std::string* error)
{
    std::string ignored;
    if (!error) error = &ignored;
    comInitialized_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    unsigned threads = settings_.threads;
    // With 4 processors this gives 8 threads, with 16 it gives 32; an unknown count (0) gives 8.
    if (threads == 0) threads = std::max(8u, 2 * std::thread::hardware_concurrency());
    if (!pool_.Start(threads, [this](OVERLAPPED* overlapped, BOOL success, DWORD bytes, DWORD failure) {
            OnFileCompletion(overlapped, success, bytes, failure);
        }) ||
        !loop_.Start()) {
        *error = "cannot start the event loop and the completion threads";
        // started_ is still false, so Stop only ends the pool and the loop.
        Stop();
        return E_FAIL;
    }
    firewall_ = FwxFirewall::Make(this);
    // Set before the filters load, so that ArmOverlapped already works inside FilterInit and a
    // failure from here on takes Stop's full path.
    started_ = true;
    HRESULT hr = LoadFilters(error);
    if (FAILED(hr)) {
        Stop();
        return hr;
    }
    // The fronts open only after every filter is initialised, so no client arrives before the
    // filters are ready. Once one fails, the && below skips the rest.
    auto open = [&](Front front, const sockaddr_in& at, const sockaddr_in* to) {
        std::unique_ptr<Listener> listener = Listener::Open(this, front, at, to, error);
        if (!listener) return false;
        listeners_.push_back(std::move(listener));
        return true;
    };
    bool opened = true;
    if (settings_.socks) opened = opened && open(Front::Socks, *settings_.socks, nullptr);
    if (settings_.transparent) opened = opened && open(Front::Transparent, *settings_.transparent, nullptr);
    for (const ForwardRule& rule : settings_.forwards) opened = opened && open(Front::Forward, rule.listen, &rule.destination);
    if (!opened) {
        Stop();
        return HRESULT_FROM_WIN32(WSAEADDRINUSE);
    }
    // Set last, because Tick walks listeners_ on the loop thread without a lock; the list must not
    // change from here until that thread has ended.
    loop_.SetTick([this] { Tick(); });
    return S_OK;
}

// Creates all the objects before it initialises the first, so a class that cannot be loaded leaves
// no filter to shut down. The caller's own filters come first, then the classes in the order of
// the settings.
HRESULT FirewallCore::LoadFilters(std::string* error)
{
    std::vector<CComPtr<IFWXFilter>> candidates = given_;
    for (const GUID& clsid : settings_.filters) {
        CComPtr<IFWXFilter> filter;
        const HRESULT hr = filter.CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER);
        if (FAILED(hr)) {
            char text[16];
            std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(hr));
            *error = "cannot load the filter " + platform::Narrow(platform::GuidToString(clsid)) + ": 0x" + text;
            return hr;
        }
        candidates.push_back(filter);
    }
    for (CComPtr<IFWXFilter>& filter : candidates) {
        FwxFilterHookEvents* hooks = nullptr;
        const HRESULT hr = filter->FilterInit(firewall_, &hooks);
        // The hooks a filter asks for are not consulted here, only freed; CoTaskMemFree accepts
        // null.
        CoTaskMemFree(hooks);
        if (FAILED(hr)) {
            char text[16];
            std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(hr));
            *error = std::string("a filter refused to start: 0x") + text;
            // Shuts down the filters that were initialised before this one. The one that refused
            // is not in filters_ yet and gets no FilterShutdown.
            ShutdownFilters();
            return hr;
        }
        filters_.push_back(filter);
    }
    return S_OK;
}

// May be called again, as the destructor does: without started_ the pool and the loop are merely
// stopped, which does nothing the second time.
void FirewallCore::Stop()
{
    loop_.SetTick(nullptr);
    if (!started_) {
        pool_.Stop();
        loop_.Stop();
        return;
    }
    started_ = false;
    // No new clients; every connection is cut, and its filter detached once
    // its completions are in.
    loop_.Run([this] {
        for (auto& listener : listeners_) listener->Close();
    });
    std::vector<CComPtr<FwxConnection>> connections;
    {
        std::lock_guard<std::mutex> lock(lock_);
        // Set in the same locked step as the copy, so a connection arriving now is either in the
        // copy or turned away by NewConnection.
        stopping_ = true;
        connections.assign(connections_.begin(), connections_.end());
    }
    for (auto& connection : connections) connection->Abort(WSAECONNABORTED);
    connections.clear();
    {
        std::unique_lock<std::mutex> lock(lock_);
        // ConnectionFinished signals when the set is empty. The wait is bounded: after 30 seconds
        // the shutdown goes on with whatever is left.
        drained_.wait_for(lock, std::chrono::seconds(30), [this] { return connections_.empty(); });
    }
    // Lets the detaches that ReleaseSession posted finish before the filters are shut down.
    pool_.WaitIdle(10000);
    // The sessions: their filters are detached, then the filters shut down.
    std::map<uint32_t, CComPtr<FwxSession>> sessions;
    {
        std::lock_guard<std::mutex> lock(lock_);
        // Taken out under the lock, so that DetachFilters can run without it.
        sessions.swap(sessions_);
    }
    for (auto& [address, session] : sessions) session->DetachFilters();
    sessions.clear();
    // Announcements hold references to filter objects, which have to go before FilterShutdown.
    announcements_.DropAll();
    ShutdownFilters();
    pool_.Stop();
    loop_.Stop();
    // Only now is the loop thread gone, which uses the listeners in Tick and in the closing step
    // above.
    listeners_.clear();
    {
        std::lock_guard<std::mutex> lock(lock_);
        armed_.clear();
        connections_.clear();
    }
    firewall_.Release();
    given_.clear();
    if (comInitialized_) CoUninitialize();
    comInitialized_ = false;
}

void FirewallCore::ShutdownFilters()
{
    for (CComPtr<IFWXFilter>& filter : filters_) filter->FilterShutdown();
    filters_.clear();
}

std::vector<std::pair<std::string, sockaddr_in>> FirewallCore::Fronts() const
{
    std::vector<std::pair<std::string, sockaddr_in>> fronts;
    for (const auto& listener : listeners_) {
        const char* name = listener->Kind() == Front::Socks        ? "socks"
                           : listener->Kind() == Front::Transparent ? "transparent"
                                                                   : "forward";
        fronts.emplace_back(name, listener->Address());
    }
    return fronts;
}

// Keyed by the address of the OVERLAPPED record, the pointer that the completion packet brings
// back. It has to be called before the operation starts, since a completion without an entry is
// dropped. The table's reference keeps the object alive until then.
bool FirewallCore::ArmOverlapped(FwxOverlapped* overlapped)
{
    std::lock_guard<std::mutex> lock(lock_);
    if (!started_) return false;
    armed_[overlapped->Record()] = overlapped;
    return true;
}

void FirewallCore::OnFileCompletion(OVERLAPPED* record, BOOL success, DWORD bytes, DWORD error)
{
    CComPtr<FwxOverlapped> overlapped;
    {
        std::lock_guard<std::mutex> lock(lock_);
        const auto it = armed_.find(record);
        if (it == armed_.end()) return;  // nobody registered for it
        // Moved out and erased before Complete runs, so each arming serves one completion and the
        // record can be armed again.
        overlapped = std::move(it->second);
        armed_.erase(it);
    }
    overlapped->Complete(success, bytes, error);
}

void FirewallCore::NewConnection(int fd, const sockaddr_in& peer, const sockaddr_in& destination, Front front)
{
    CComPtr<FwxConnection> connection = FwxConnection::Make(this, fd, peer, destination, front);
    if (!connection) return;
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (stopping_) {
            connection->Abort(WSAECONNABORTED);
            return;
        }
        connections_.insert(connection);
    }
    // Offer calls filters, so it goes to a pool thread. If the pool takes no more work, the
    // connection is cut, as nothing else would offer it.
    if (!pool_.Post([connection] { connection->Offer(); })) connection->Abort(WSAECONNABORTED);
}

void FirewallCore::ConnectionFinished(FwxConnection* connection)
{
    // Declared before the lock and so destroyed after it: if this is the last reference, the
    // connection is destroyed with lock_ free.
    CComPtr<FwxConnection> gone;
    std::lock_guard<std::mutex> lock(lock_);
    const auto it = connections_.find(CComPtr<FwxConnection>(connection));
    if (it != connections_.end()) {
        gone = *it;
        connections_.erase(it);
    }
    if (connections_.empty()) drained_.notify_all();
}

size_t FirewallCore::ConnectionCount()
{
    std::lock_guard<std::mutex> lock(lock_);
    return connections_.size();
}

CComPtr<FwxSession> FirewallCore::AcquireSession(const sockaddr_in& client)
{
    std::lock_guard<std::mutex> lock(lock_);
    // The key is the address without the port, so connections from ports 50000 and 50001 of one
    // client share a session. The count rises under the same lock, so ReleaseSession cannot end
    // the session in between.
    CComPtr<FwxSession>& session = sessions_[client.sin_addr.s_addr];
    if (!session) session = FwxSession::Make(this, client);
    if (session) ++session->connections;
    return session;
}

// Counts one more connection on a session the caller already has. It does not put a session back
// into sessions_ once its count has reached zero.
void FirewallCore::AdoptSession(FwxSession* session)
{
    std::lock_guard<std::mutex> lock(lock_);
    ++session->connections;
}

void FirewallCore::ReleaseSession(FwxSession* session)
{
    CComPtr<FwxSession> ended;
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (--session->connections > 0) return;
        const auto it = sessions_.find(session->Client().sin_addr.s_addr);
        // The entry may be gone, because Stop took the map, or may belong to a newer session of
        // the same address, which has to stay.
        if (it != sessions_.end() && it->second.p == session) sessions_.erase(it);
        ended = session;
    }
    // Its last connection is gone: the announcements it made can no longer
    // be taken, and its session filters are detached.
    announcements_.DropSession(ended);
    // Detaching calls filters, so it is posted to the pool; it runs right here only when the pool
    // refuses work.
    if (!pool_.Post([ended] { ended->DetachFilters(); })) ended->DetachFilters();
}

USHORT FirewallCore::PresentedPort(USHORT port) const
{
    auto listed = [port](const std::vector<uint16_t>& ports) {
        return std::find(ports.begin(), ports.end(), port) != ports.end();
    };
    // With 8080 in httpPorts, 8080 gives 80; an unlisted 9000 stays 9000. A port in both lists
    // counts as HTTP.
    if (listed(settings_.httpPorts)) return 80;
    if (listed(settings_.ftpPorts)) return 21;
    return port;
}

void FirewallCore::Tick()
{
    const auto now = std::chrono::steady_clock::now();
    for (auto& listener : listeners_) listener->Tick(now);
    std::vector<CComPtr<FwxConnection>> connections;
    {
        std::lock_guard<std::mutex> lock(lock_);
        // The copied references keep the connections alive and leave lock_ free, so one may finish
        // during its own Tick.
        connections.assign(connections_.begin(), connections_.end());
    }
    for (auto& connection : connections) connection->Tick(now, settings_.idleSeconds);
}

}  // namespace fwx
