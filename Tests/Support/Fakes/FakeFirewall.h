// A scripted firewall for testing an application filter by hand: sockets
// that record every call and never complete anything by themselves, a
// connection, a session, and a firewall whose hand-off writes wait until the
// test delivers them. The test plays the firewall's completion threads.
#pragma once

#include <netinet/in.h>

#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "Interfaces/Fwx.h"
#include "Platform/Com/Com.h"
#include "Platform/Windows.h"

namespace fakes {

// The bytes held and the capacity are kept apart: the string's size is what a reader sees, the
// capacity only limits RemoteAppend.
class FakeBuffer : public CComObjectRootEx<CComMultiThreadModel>, public IFWXIOBuffer {
public:
    BEGIN_COM_MAP(FakeBuffer)
    COM_INTERFACE_ENTRY(IFWXIOBuffer)
    END_COM_MAP()

    static CComPtr<IFWXIOBuffer> Make(const std::string& bytes, DWORD capacity = 0)
    {
        // CreateInstance gives an object with no references yet; the CComPtr returned below takes
        // the first one.
        CComObject<FakeBuffer>* object = nullptr;
        CComObject<FakeBuffer>::CreateInstance(&object);
        object->bytes = bytes;
        // Without a capacity the buffer is exactly full: Make("abc") has room for nothing more,
        // while Make("", 16) is empty and takes 16 bytes.
        object->capacity = capacity ? capacity : static_cast<DWORD>(bytes.size());
        return CComPtr<IFWXIOBuffer>(object);
    }
    static std::string Bytes(IFWXIOBuffer* buffer)
    {
        BYTE* data = nullptr;
        DWORD size = 0;
        // A null buffer reads as an empty string, so a send without a buffer can be recorded like
        // any other.
        if (!buffer || FAILED(buffer->GetBufferAndSize(&data, &size))) return {};
        return std::string(reinterpret_cast<const char*>(data), size);
    }

    // Hands out the string's own storage, not a copy, so the pointer holds only until the next
    // append or the end of the buffer.
    HRESULT GetBufferAndSize(BYTE** data, DWORD* size) override
    {
        *data = reinterpret_cast<BYTE*>(bytes.data());
        *size = static_cast<DWORD>(bytes.size());
        return S_OK;
    }
    HRESULT RemoteAppend(const BYTE* data, DWORD size, DWORD* written) override
    {
        // With a capacity of 8 and 5 bytes held, an append of 6 writes 3 and still answers S_OK,
        // so the caller must look at the written count. The comparison keeps the unsigned
        // subtraction from wrapping when the buffer is full.
        const DWORD room = capacity > bytes.size() ? capacity - static_cast<DWORD>(bytes.size()) : 0;
        *written = size < room ? size : room;
        bytes.append(reinterpret_cast<const char*>(data), *written);
        return S_OK;
    }
    HRESULT GetCapacity(DWORD* result) override
    {
        *result = capacity;
        return S_OK;
    }

    std::string bytes;
    DWORD capacity = 0;
};

// One call on a fake socket.
struct SocketCall {
    // Reads and sends wait in the list for a completion; shutdowns and closes are there only as a
    // record.
    enum Kind { Recv, Send, Shutdown, Close } kind;
    UINT_PTR userData = 0;
    std::string bytes;                      // of a send
    CComPtr<IFWXIOCompletion> completion;   // of a read or a send
    DWORD abortive = 0;                     // of a shutdown or a close
};

// One list serves as the call log and as the queue of pending operations. Taking a call out for
// completion therefore also removes it from what Sent and Closed can see.
class FakeSocket : public CComObjectRootEx<CComMultiThreadModel>, public IFWXSocket {
public:
    BEGIN_COM_MAP(FakeSocket)
    COM_INTERFACE_ENTRY(IFWXSocket)
    END_COM_MAP()

    static CComPtr<FakeSocket> Make()
    {
        CComObject<FakeSocket>* object = nullptr;
        CComObject<FakeSocket>::CreateInstance(&object);
        return CComPtr<FakeSocket>(object);
    }

    HRESULT Recv(IFWXIOBuffer*, IFWXIOCompletion* completion, UINT_PTR userData) override
    {
        std::lock_guard<std::mutex> lock(lock_);
        // A refused read is not recorded, so there is nothing to complete afterwards.
        if (failRecv) return E_FAIL;
        // The read's buffer is ignored, since the bytes come from the test at completion. The
        // record holds a reference to the completion object, which keeps it alive while the read
        // is pending.
        calls.push_back({SocketCall::Recv, userData, {}, completion, 0});
        return S_OK;
    }
    HRESULT Send(IFWXIOBuffer* buffer, IFWXIOCompletion* completion, UINT_PTR userData) override
    {
        std::lock_guard<std::mutex> lock(lock_);
        // The bytes are copied at the time of the call, so later changes to the buffer do not
        // alter the record.
        calls.push_back({SocketCall::Send, userData, FakeBuffer::Bytes(buffer), completion, 0});
        return S_OK;
    }
    HRESULT Shutdown(DWORD abortive) override
    {
        std::lock_guard<std::mutex> lock(lock_);
        calls.push_back({SocketCall::Shutdown, 0, {}, nullptr, abortive});
        return S_OK;
    }
    HRESULT Close(DWORD abortive) override
    {
        std::lock_guard<std::mutex> lock(lock_);
        calls.push_back({SocketCall::Close, 0, {}, nullptr, abortive});
        return S_OK;
    }

    // The calls so far, taken out of the socket.
    std::vector<SocketCall> Take()
    {
        std::lock_guard<std::mutex> lock(lock_);
        std::vector<SocketCall> taken;
        // The swap empties the socket's list, so the next Take gives only newer calls and
        // TakePending no longer finds the ones taken here.
        taken.swap(calls);
        return taken;
    }
    // The pending operation with this user value (the oldest), removed.
    bool TakePending(UINT_PTR userData, SocketCall* call)
    {
        std::lock_guard<std::mutex> lock(lock_);
        for (auto it = calls.begin(); it != calls.end(); ++it) {
            // Shutdowns and closes carry the user value 0, so the kind has to be checked too, or
            // an operation with the value 0 could be mistaken for one of them.
            if ((it->kind == SocketCall::Recv || it->kind == SocketCall::Send) && it->userData == userData) {
                *call = std::move(*it);
                calls.erase(it);
                return true;
            }
        }
        return false;
    }
    // Whether a close (abortive or not) was asked, and how.
    bool Closed(DWORD* abortive = nullptr)
    {
        std::lock_guard<std::mutex> lock(lock_);
        for (const SocketCall& call : calls)
            if (call.kind == SocketCall::Close) {
                // Written only when a close is found, and from the oldest one; otherwise the
                // caller's value stays as it was.
                if (abortive) *abortive = call.abortive;
                return true;
            }
        return false;
    }
    std::string Sent()
    {
        std::lock_guard<std::mutex> lock(lock_);
        std::string all;
        for (const SocketCall& call : calls)
            if (call.kind == SocketCall::Send) all += call.bytes;
        return all;
    }

    std::vector<SocketCall> calls;
    bool failRecv = false;

private:
    std::mutex lock_;
};

class FakeConnection : public CComObjectRootEx<CComMultiThreadModel>, public IFWXConnection {
public:
    BEGIN_COM_MAP(FakeConnection)
    COM_INTERFACE_ENTRY(IFWXConnection)
    END_COM_MAP()

    static CComPtr<FakeConnection> Make(const sockaddr_in& server)
    {
        CComObject<FakeConnection>* object = nullptr;
        CComObject<FakeConnection>::CreateInstance(&object);
        object->server = server;
        return CComPtr<FakeConnection>(object);
    }

    HRESULT AttachDataFilter(IFWXDataFilter* filter, DWORD priority, IUnknown*) override
    {
        // A scripted refusal leaves no filter and no priority behind.
        if (failAttach) return E_FAIL;
        // The connection holds a reference, so the filter lives at least until the connection goes
        // or the test clears this field.
        attached = filter;
        priorityClass = priority;
        return S_OK;
    }
    HRESULT Deny(DWORD) override
    {
        ++denied;
        return S_OK;
    }
    HRESULT GetExternalPeerName(BYTE* address, DWORD* length) override
    {
        // The length goes in as the room available and comes out as the size written. Too little
        // room changes neither the address nor the length.
        if (*length < sizeof server) return E_INVALIDARG;
        std::memcpy(address, &server, sizeof server);
        *length = sizeof server;
        return S_OK;
    }

    sockaddr_in server{};
    CComPtr<IFWXDataFilter> attached;
    DWORD priorityClass = 0;
    int denied = 0;
    bool failAttach = false;
};

// An announcement's action: counts its cancellations.
class FakeAction : public CComObjectRootEx<CComMultiThreadModel>, public IFWXFirewallAction {
public:
    BEGIN_COM_MAP(FakeAction)
    COM_INTERFACE_ENTRY(IFWXFirewallAction)
    END_COM_MAP()

    HRESULT Cancel() override
    {
        // Counted even when the scripted result is a failure, so a test can see repeated attempts.
        ++cancels;
        return cancelResult;
    }

    int cancels = 0;
    HRESULT cancelResult = S_OK;
};

// One SetDataFilterFactory call.
struct Announced {
    DWORD eventType = 0;
    sockaddr_in address{};
    CComPtr<IClassFactory> factory;
    DWORD priorityClass = 0;
    CComPtr<FakeAction> action;
};

class FakeSession : public CComObjectRootEx<CComMultiThreadModel>, public IFWXSession {
public:
    BEGIN_COM_MAP(FakeSession)
    COM_INTERFACE_ENTRY(IFWXSession)
    END_COM_MAP()

    static CComPtr<FakeSession> Make()
    {
        CComObject<FakeSession>* object = nullptr;
        CComObject<FakeSession>::CreateInstance(&object);
        return CComPtr<FakeSession>(object);
    }

    HRESULT GetClientMachineName(CHAR** name) override
    {
        // One byte more for the closing null, so "client-1" takes 9 bytes of task memory, which
        // the receiver frees.
        auto* text = static_cast<CHAR*>(CoTaskMemAlloc(clientName.size() + 1));
        std::memcpy(text, clientName.c_str(), clientName.size() + 1);
        *name = text;
        return S_OK;
    }
    // E_NOTIMPL until the test names the client's address.
    HRESULT GetClientAddress(BYTE* address, DWORD* length) override
    {
        // A zero family marks an address that was never set, so a test has to fill sin_family
        // along with the address itself.
        if (clientAddress.sin_family == 0) return E_NOTIMPL;
        if (!address || !length || *length < sizeof clientAddress) return E_INVALIDARG;
        std::memcpy(address, &clientAddress, sizeof clientAddress);
        *length = sizeof clientAddress;
        return S_OK;
    }
    // Records the announcement and hands out an action of its own.
    HRESULT SetDataFilterFactory(DWORD eventType, BYTE* address, DWORD length, IClassFactory* factory,
                                 DWORD priorityClass, IUnknown*, DWORD, IFWXFirewallAction** action) override
    {
        // A scripted failure returns before anything is recorded and before the action pointer is
        // written.
        if (FAILED(announceResult)) return announceResult;
        Announced announced;
        announced.eventType = eventType;
        // A missing or short address leaves the recorded one all zero; the announcement itself is
        // still kept.
        if (address && length >= sizeof announced.address) std::memcpy(&announced.address, address, sizeof announced.address);
        announced.factory = factory;
        announced.priorityClass = priorityClass;
        CComObject<FakeAction>* object = nullptr;
        CComObject<FakeAction>::CreateInstance(&object);
        announced.action = object;
        *action = object;
        // The record above holds one reference and the caller gets this second one. Both point to
        // the same action, so the test can read its cancellation count after the caller has
        // released it.
        object->AddRef();
        std::lock_guard<std::mutex> lock(lock_);
        announcements.push_back(announced);
        return S_OK;
    }
    std::vector<Announced> Announcements()
    {
        std::lock_guard<std::mutex> lock(lock_);
        // A copy, so the list can be read without the lock. Its items hold references of their own
        // to the factories, which may keep the session alive as long as the copy exists.
        return announcements;
    }
    // As the end of a session does: the factories, which hold the session,
    // go.
    void DropAnnouncements()
    {
        // Declared before the lock so that it is destroyed after the unlock. Releasing a factory
        // can release the session too, and the mutex must not be held, or be gone, when that
        // happens.
        std::vector<Announced> gone;
        std::lock_guard<std::mutex> lock(lock_);
        gone.swap(announcements);
    }

    std::string clientName = "client-1";
    sockaddr_in clientAddress{};
    HRESULT announceResult = S_OK;
    std::vector<Announced> announcements;

private:
    std::mutex lock_;
};

class FakeOverlapped : public CComObjectRootEx<CComMultiThreadModel>, public IFWXOverlapped {
public:
    BEGIN_COM_MAP(FakeOverlapped)
    COM_INTERFACE_ENTRY(IFWXOverlapped)
    END_COM_MAP()

    HRESULT GetOverlapped(LPVOID* record) override
    {
        *record = &overlapped;
        return S_OK;
    }
    // Defined after FakeFirewall, because it calls Arm and needs the complete class for that.
    HRESULT SetNotificationInterface(IFWXExternalIOCompletion* completion, UINT_PTR value) override;

    OVERLAPPED overlapped{};
    CComPtr<IFWXExternalIOCompletion> notify;
    UINT_PTR userData = 0;
    // Not a counted reference: the firewall holds armed records, so a counted one back would form
    // a cycle. The firewall must therefore outlive its records.
    class FakeFirewall* firewall = nullptr;
};

// Hand-off writes are held (as a firewall holds an armed overlapped record)
// until the test delivers them.
class FakeFirewall : public CComObjectRootEx<CComMultiThreadModel>, public IFWXFirewall {
public:
    BEGIN_COM_MAP(FakeFirewall)
    COM_INTERFACE_ENTRY(IFWXFirewall)
    END_COM_MAP()

    static CComPtr<FakeFirewall> Make()
    {
        CComObject<FakeFirewall>* object = nullptr;
        CComObject<FakeFirewall>::CreateInstance(&object);
        return CComPtr<FakeFirewall>(object);
    }

    HRESULT DuplicateFilterHookEvents(FwxFilterHookEvents* source, FwxFilterHookEvents** copy) override
    {
        const size_t ranges = source->dwNumPortRanges * sizeof(FwxPortRangeEvents);
        // Header and port ranges go into one block, so the receiver frees both with a single call.
        auto* block = static_cast<FwxFilterHookEvents*>(CoTaskMemAlloc(sizeof(FwxFilterHookEvents) + ranges));
        *block = *source;
        // The structure copy has left this pointer on the source's array. It is redirected to the
        // space right behind the header before the ranges are copied; otherwise they would be
        // copied onto themselves and the copy would depend on the source.
        block->PortRangeEvents = reinterpret_cast<FwxPortRangeEvents*>(block + 1);
        std::memcpy(block->PortRangeEvents, source->PortRangeEvents, ranges);
        *copy = block;
        return S_OK;
    }
    HRESULT CreateBuffer(DWORD size, IFWXIOBuffer** buffer) override
    {
        *buffer = FakeBuffer::Make({}, size).Detach();
        // The buffer starts empty with room for the given size, and Detach passes its only
        // reference to the caller.
        return S_OK;
    }
    HRESULT CreateConstBuffer(const BYTE* data, DWORD size, IFWXIOBuffer** buffer) override
    {
        *buffer = FakeBuffer::Make(std::string(reinterpret_cast<const char*>(data), size)).Detach();
        return S_OK;
    }
    HRESULT CreateOverlapped(IFWXOverlapped** result) override
    {
        if (failOverlapped) return E_OUTOFMEMORY;
        CComObject<FakeOverlapped>* object = nullptr;
        CComObject<FakeOverlapped>::CreateInstance(&object);
        // Set before the object is handed out, since SetNotificationInterface uses it without a
        // check.
        object->firewall = this;
        object->AddRef();
        *result = object;
        return S_OK;
    }
    HRESULT HookToCompletionPort(LPVOID file) override
    {
        if (failHook) return E_FAIL;
        hooked.push_back(file);
        return S_OK;
    }

    void Arm(FakeOverlapped* overlapped)
    {
        std::lock_guard<std::mutex> lock(lock_);
        // The queue takes a reference, so a record stays alive until it is delivered even if the
        // filter has let go of it.
        armed.emplace_back(overlapped);
    }
    // Delivers the hand-off writes started so far, oldest first; the count.
    int DeliverHandOffs(BOOL success = TRUE)
    {
        std::deque<CComPtr<FakeOverlapped>> ready;
        {
            std::lock_guard<std::mutex> lock(lock_);
            // The queue is emptied under the lock and the callbacks run after it is released. A
            // callback may start another hand-off, and Arm would then block on the same mutex.
            // Such new hand-offs wait for the next delivery and are not in the returned count.
            ready.swap(armed);
        }
        for (auto& overlapped : ready)
            overlapped->notify->CompleteAsyncIO(success, 4, 0, overlapped, overlapped->userData);
        return static_cast<int>(ready.size());
    }
    size_t Armed()
    {
        std::lock_guard<std::mutex> lock(lock_);
        return armed.size();
    }

    std::vector<LPVOID> hooked;
    bool failOverlapped = false;
    bool failHook = false;

private:
    std::mutex lock_;
    std::deque<CComPtr<FakeOverlapped>> armed;
};

inline HRESULT FakeOverlapped::SetNotificationInterface(IFWXExternalIOCompletion* completion, UINT_PTR value)
{
    notify = completion;
    userData = value;
    // Arming comes last: from here on another thread may deliver the record, and it needs the
    // completion and the user value in place.
    firewall->Arm(this);
    return S_OK;
}

// Completes a pending operation of a socket as the firewall would: a read
// with these bytes (the buffer's reference goes to the filter), a send with
// its own buffer.
inline bool Complete(FakeSocket* socket, UINT_PTR userData, const std::string& bytes = {}, BOOL success = TRUE)
{
    SocketCall call;
    // False means that nothing was pending under this value, or that the operation had no
    // completion object; in the second case it has been removed from the socket all the same.
    if (!socket->TakePending(userData, &call) || !call.completion) return false;
    CComPtr<IFWXIOBuffer> buffer = FakeBuffer::Make(bytes);
    // Runs on the test's thread with the socket's lock already released, so the filter may start
    // its next read or send on the same socket from inside the callback.
    call.completion->CompleteAsyncIO(success, success ? 0 : 10054, buffer.Detach(), userData, nullptr, 0);
    return true;
}

}  // namespace fakes
