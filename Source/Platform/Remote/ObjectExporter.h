// This process's objects that other processes hold: each by a number, with
// the references each connection holds (and those that wait in marshalled
// streams), the interfaces already asked for, and the dispatch of incoming
// calls to their stubs. A lost connection drops its references; the last one
// releases the object. CoDisconnectObject forgets an object at once: later
// calls to it answer RPC_E_DISCONNECTED.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <mutex>

#include "Platform/Remote/Remote.h"

namespace platform::remote {

// The methods of the object every process has under number 0.
enum SystemMethod : uint32_t {
    kGetClassObject = 1,
    kAddUnbound = 2,
    kClaim = 3,
    kRelease = 4,
    kQueryInterface = 5,
};

class ObjectExporter {
public:
    static ObjectExporter& Instance();

    // The number of `object` with one more reference held for `connection`
    // (0: held for a stream until claimed), whose peer is process `peerPid`.
    HRESULT exportObject(IUnknown* object, uint64_t connection, uint32_t peerPid, uint64_t& id);
    // The local object of `id` as `iid`, with a reference (for a pointer that
    // comes home); dropUnbound takes away the stream's reference.
    HRESULT local(uint64_t id, REFIID iid, void** object, bool dropUnbound);
    bool addUnbound(uint64_t id);
    bool claim(uint64_t id, uint64_t connection, uint32_t peerPid);
    // Gives back references that `connection` holds; a peer with a second
    // connection (both sides connected at once) may give back those of the
    // other one too, never another process's.
    void release(uint64_t id, uint64_t connection, uint64_t count);
    void releaseUnbound(uint64_t id);

    // Decodes and runs one incoming call; a failure means the request did not
    // decode (the object was not called).
    HRESULT dispatch(Connection& via, uint64_t id, REFIID iid, uint32_t method, Reader& in, Writer& out,
                     HRESULT& result);
    void disconnect(IUnknown* identity);
    void connectionLost(uint64_t connection);
    size_t count();

private:
    struct Entry {
        IUnknown* identity = nullptr;
        std::map<IID, IUnknown*, GuidLess> interfaces;
        std::map<uint64_t, uint64_t> refs;  // connection -> references
        uint64_t unbound = 0;
    };
    HRESULT systemCall(Connection& via, uint32_t method, Reader& in, Writer& out, HRESULT& result);
    IUnknown* interfaceOf(uint64_t id, REFIID iid, HRESULT& hr);
    // Drops an entry whose references are all gone; what to release after the lock.
    void collect(std::map<uint64_t, Entry>::iterator it, std::vector<IUnknown*>& releases);

    std::mutex lock_;
    std::map<uint64_t, Entry> byId_;
    std::map<IUnknown*, uint64_t> byIdentity_;
    // Connections already lost: a pointer marshalled over one of them would
    // hold a reference that no one ever releases.
    std::set<uint64_t> lost_;
    std::map<uint64_t, uint32_t> peerOf_;  // connection -> its peer's process
    uint64_t nextId_ = 1;
};

}  // namespace platform::remote
