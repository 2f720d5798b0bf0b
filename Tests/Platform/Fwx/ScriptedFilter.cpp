/*
 * Plays an application filter against the host and logs what the host does. The filter hooks one
 * port and makes a session filter for each session; on a connect event that one denies the
 * connection or attaches a data filter, which bursts blocks or relays both ways. Options, the log
 * pointer and the firewall are handed down from object to object, so the log must outlive them
 * all. Each asynchronous operation is entered in the log before it starts and struck out when it
 * completes or fails at once.
 */
#include "ScriptedFilter.h"

#include <netinet/in.h>

#include <cstring>

namespace fwxtest {

namespace {

// Counted per thread: calls that overlap on different threads are legal and must not be reported.
thread_local int t_depth = 0;
// The operation this thread started last, forgotten when its call fails at once.
thread_local UINT_PTR t_lastStarted = 0;

// Marks a call into the filter; a nested one is a fault of the host.
class CallGuard {
public:
    explicit CallGuard(FilterLog* log)
    {
        // The outermost call sees 0 and passes; a call made inside it on the same thread sees 1
        // and is counted.
        if (t_depth++ > 0) ++log->reentered;
    }
    ~CallGuard() { --t_depth; }
};

// Shared by all data filters, so an id is unique across connections. The values from 1000 up to
// this one have been handed out, which is how CompleteAsyncIO tells a duplicate from a stranger.
std::atomic<UINT_PTR> g_nextOperation{1000};

// One end of a relay or the source of a burst. It passes itself as the completion object for its
// own operations, so CompleteAsyncIO is where the relay continues after SetSockets has started it.
class ScriptedDataFilter : public CComObjectRootEx<CComMultiThreadModel>,
                           public IFWXDataFilter,
                           public IFWXIOCompletion {
public:
    BEGIN_COM_MAP(ScriptedDataFilter)
    COM_INTERFACE_ENTRY(IFWXDataFilter)
    COM_INTERFACE_ENTRY(IFWXIOCompletion)
    END_COM_MAP()

    ScriptOptions options;
    FilterLog* log = nullptr;
    CComPtr<IFWXFirewall> firewall;

    HRESULT SetSockets(IFWXSocket* internal, IFWXSocket* external, IFWXConnection* connection, IUnknown*) override
    {
        CallGuard guard(log);
        sockaddr_in peer{};
        DWORD length = sizeof peer;
        if (SUCCEEDED(connection->GetExternalPeerName(reinterpret_cast<BYTE*>(&peer), &length)))
            log->externalPeer = peer.sin_addr.s_addr;
        {
            // Held only while the pointers are stored. The socket calls below run without the
            // lock, because completions on other threads need it too.
            ObjectLock lock(this);
            client_ = internal;
            server_ = external;
        }
        if (options.script == Script::Burst) {
            for (int i = 0; i < options.blocks; ++i) {
                // Block i is filled with one letter, so a client can check the order: block 0 is
                // 'a', block 25 is 'z', block 26 is 'a' again.
                std::string block(options.blockSize, static_cast<char>('a' + i % 26));
                CComPtr<IFWXIOBuffer> buffer;
                firewall->CreateConstBuffer(reinterpret_cast<const BYTE*>(block.data()), options.blockSize, &buffer);
                // Start runs as an argument, before Send itself, so the id is already in the log
                // even if the completion arrives before Send returns.
                Check(internal->Send(buffer, this, Start(kToClient)));
            }
            // As the filters do: a shutdown with the same flag, then the close.
            internal->Shutdown(options.abortive ? TRUE : FALSE);
            internal->Close(options.abortive ? TRUE : FALSE);
            external->Close(FALSE);
            return S_OK;
        }
        // One read for each direction; from here on every completion starts the next step of its
        // own direction.
        Check(external->Recv(nullptr, this, Start(kFromServer)));
        Check(internal->Recv(nullptr, this, Start(kFromClient)));
        return S_OK;
    }

    HRESULT Detach() override
    {
        CallGuard guard(log);
        ++log->detached;
        ObjectLock lock(this);
        client_.Release();
        server_.Release();
        return S_OK;
    }

    HRESULT CompleteAsyncIO(BOOL success, DWORD, IFWXIOBuffer* pBuffer, UINT_PTR userData, BYTE*, DWORD) override
    {
        CallGuard guard(log);
        CComPtr<IFWXIOBuffer> buffer;
        // Attach takes over the reference that came with the call without adding one, so the
        // buffer is released once on every return path.
        buffer.Attach(pBuffer);
        {
            std::lock_guard<std::mutex> lock(log->lock);
            // erase returns 0 for an id that is not outstanding. With the next id at 1003, a
            // second 1001 is a duplicate, while 5 or 1003 was never started.
            if (!log->outstanding.erase(userData)) {
                if (userData >= 1000 && userData < g_nextOperation) ++log->duplicates;
                else ++log->strangers;
            }
        }
        // The copies keep both sockets alive for the rest of this call, even if Detach releases
        // the members meanwhile, and let them be called without the lock.
        CComPtr<IFWXSocket> client, server;
        {
            ObjectLock lock(this);
            client = client_;
            server = server_;
        }
        // After Detach, or for a burst, the completion is only accounted for above; there is no
        // next step.
        if (!client || !server || options.script == Script::Burst) return S_OK;
        const UINT_PTR kind = kinds_[userData];
        // A failure in either direction ends both, since a relay with one side gone has nowhere to
        // send.
        if (!success) {
            client->Close(TRUE);
            server->Close(TRUE);
            return S_OK;
        }
        BYTE* data = nullptr;
        DWORD size = 0;
        if (buffer) buffer->GetBufferAndSize(&data, &size);
        switch (kind) {
        case kFromClient:
        case kFromServer: {
            IFWXSocket* to = kind == kFromClient ? server : client;
            // An empty read is the end of that side's stream. Only the other side's sending is
            // shut down, so data may still flow the opposite way; the second end closes both
            // sockets.
            if (size == 0) {
                to->Shutdown(FALSE);
                if (++ended_ == 2) {
                    client->Close(FALSE);
                    server->Close(FALSE);
                }
                return S_OK;
            }
            // The received buffer is sent on without a copy. The next read of this direction waits
            // for this send to complete, so each direction has one operation in flight at a time.
            Check(to->Send(buffer, this, Start(kind == kFromClient ? kToServer : kToClient)));
            return S_OK;
        }
        case kToServer: Check(client->Recv(nullptr, this, Start(kFromClient))); return S_OK;
        case kToClient: Check(server->Recv(nullptr, this, Start(kFromServer))); return S_OK;
        }
        return S_OK;
    }

private:
    enum : UINT_PTR { kFromClient = 1, kFromServer = 2, kToServer = 3, kToClient = 4 };

    // A call that fails at once never completes: its operation is forgotten.
    void Check(HRESULT hr)
    {
        if (SUCCEEDED(hr)) return;
        std::lock_guard<std::mutex> lock(log->lock);
        // Relies on Start having run on this thread as an argument of the call that failed, with
        // no other Start in between.
        log->outstanding.erase(t_lastStarted);
    }

    // A fresh user value for an operation of the given kind.
    UINT_PTR Start(UINT_PTR kind)
    {
        // The log's lock and the object's lock are taken one after the other, never nested, so
        // they impose no order on other code.
        const UINT_PTR id = g_nextOperation++;
        {
            std::lock_guard<std::mutex> lock(log->lock);
            log->outstanding.insert(id);
        }
        ObjectLock lock(this);
        kinds_[id] = kind;
        t_lastStarted = id;
        return id;
    }

    CComPtr<IFWXSocket> client_, server_;
    std::map<UINT_PTR, UINT_PTR> kinds_;
    std::atomic<int> ended_{0};
};

CComPtr<IFWXDataFilter> MakeDataFilter(const ScriptOptions& options, FilterLog* log, IFWXFirewall* firewall)
{
    CComObject<ScriptedDataFilter>* object = nullptr;
    CComObject<ScriptedDataFilter>::CreateInstance(&object);
    object->options = options;
    object->log = log;
    object->firewall = firewall;
    // CreateInstance returns an object with a count of zero; this pointer takes the first
    // reference.
    return CComPtr<IFWXDataFilter>(object);
}

// Supplies the data filter for an announced connection, which no connect event of this filter
// attaches. The script is switched to Relay because Announce means nothing to a data filter.
class ScriptedFactory : public CComObjectRootEx<CComMultiThreadModel>, public IClassFactory {
public:
    BEGIN_COM_MAP(ScriptedFactory)
    COM_INTERFACE_ENTRY(IClassFactory)
    END_COM_MAP()

    ScriptOptions options;
    FilterLog* log = nullptr;
    CComPtr<IFWXFirewall> firewall;

    HRESULT CreateInstance(IUnknown*, REFIID iid, void** result) override
    {
        CallGuard guard(log);
        ++log->announcedFilters;
        ScriptOptions relay = options;
        relay.script = Script::Relay;
        // The temporary pointer holds the filter until QueryInterface has taken the caller's
        // reference, then lets go.
        return MakeDataFilter(relay, log, firewall)->QueryInterface(iid, result);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
};

class ScriptedSessionFilter : public CComObjectRootEx<CComMultiThreadModel>, public IFWXSessionFilter {
public:
    BEGIN_COM_MAP(ScriptedSessionFilter)
    COM_INTERFACE_ENTRY(IFWXSessionFilter)
    END_COM_MAP()

    ScriptOptions options;
    FilterLog* log = nullptr;
    CComPtr<IFWXFirewall> firewall;
    CComPtr<IFWXSession> session;

    HRESULT FirewallEventHandler(const FwxFirewallEvent* event) override
    {
        CallGuard guard(log);
        ++log->connects;
        const FwxConnectEvent& connect = event->Parameters.Connect;
        sockaddr_in address;
        // Copied out because the event carries the address as raw bytes.
        std::memcpy(&address, connect.Address, sizeof address);
        log->lastPort = ntohs(address.sin_port);
        log->lastSource = event->Source;
        // Returns before anything is attached, so a denied connection raises connects but not
        // attached.
        if (options.script == Script::Deny) return connect.piConnection->Deny(0);
        if (options.script == Script::Announce) {
            CComObject<ScriptedFactory>* factory = nullptr;
            CComObject<ScriptedFactory>::CreateInstance(&factory);
            CComPtr<IClassFactory> hold(factory);
            factory->options = options;
            factory->log = log;
            factory->firewall = firewall;
            sockaddr_in announced = options.announced;
            CComPtr<IFWXFirewallAction> action;
            session->SetDataFilterFactory(options.announceEvent, reinterpret_cast<BYTE*>(&announced), sizeof announced,
                                          hold, fwx_dfpc_External, nullptr, 0, &action);
            // The log keeps a reference to the action, so a test can still reach the announcement
            // after this call.
            std::lock_guard<std::mutex> lock(log->lock);
            log->action = action;
        }
        ScriptOptions data = options;
        // Under Announce, the connection that triggered the announcement is itself relayed like
        // any other.
        if (data.script != Script::Burst) data.script = Script::Relay;
        ++log->attached;
        return connect.piConnection->AttachDataFilter(MakeDataFilter(data, log, firewall), fwx_dfpc_External, nullptr);
    }
    HRESULT Detach() override
    {
        CallGuard guard(log);
        ++log->sessionDetaches;
        session.Release();
        firewall.Release();
        return S_OK;
    }
};

class ScriptedFilter : public CComObjectRootEx<CComMultiThreadModel>, public IFWXFilter {
public:
    BEGIN_COM_MAP(ScriptedFilter)
    COM_INTERFACE_ENTRY(IFWXFilter)
    END_COM_MAP()

    ScriptOptions options;
    FilterLog* log = nullptr;
    CComPtr<IFWXFirewall> firewall;

    HRESULT FilterInit(IFWXFirewall* fw, FwxFilterHookEvents** hooks) override
    {
        CallGuard guard(log);
        firewall = fw;
        // The host duplicates the structure, so the caller gets its own copy and the members may
        // be refilled later.
        return fw->DuplicateFilterHookEvents(Hooks(), hooks);
    }
    HRESULT FilterShutdown() override
    {
        CallGuard guard(log);
        firewall.Release();
        return S_OK;
    }
    // Every session gets its own filter object. The reference in `hold` passes to the caller
    // through Detach, so it is not released here.
    HRESULT AttachToSession(IFWXSession* session, IFWXSessionFilter** result, FwxFilterHookEvents** hooks) override
    {
        CallGuard guard(log);
        ++log->sessions;
        CComObject<ScriptedSessionFilter>* filter = nullptr;
        CComObject<ScriptedSessionFilter>::CreateInstance(&filter);
        CComPtr<IFWXSessionFilter> hold(filter);
        filter->options = options;
        filter->log = log;
        filter->firewall = firewall;
        filter->session = session;
        firewall->DuplicateFilterHookEvents(Hooks(), hooks);
        *result = hold.Detach();
        return S_OK;
    }

private:
    FwxFilterHookEvents* Hooks()
    {
        // Both ends of the range are the same port, so just that one is hooked. hooks_ points at
        // range_, which is why both are members: locals would be gone before the caller duplicates
        // them.
        range_ = {options.hookedPort, options.hookedPort, fwx_Connect_Tcp | options.sources};
        hooks_ = {0, 1, &range_};
        return &hooks_;
    }
    FwxPortRangeEvents range_{};
    FwxFilterHookEvents hooks_{};
};

}  // namespace

CComPtr<IFWXFilter> MakeScriptedFilter(const ScriptOptions& options, FilterLog* log)
{
    CComObject<ScriptedFilter>* object = nullptr;
    CComObject<ScriptedFilter>::CreateInstance(&object);
    object->options = options;
    object->log = log;
    return CComPtr<IFWXFilter>(object);
}

}  // namespace fwxtest
