/*
 * Keeps the table of local objects that other processes hold and runs the calls that arrive for
 * them. exportObject, addUnbound and claim add or move references; release, releaseUnbound,
 * disconnect and connectionLost take them away, and collect removes an entry once none remain. One
 * lock guards all the maps. The last references are gathered under it and released after it,
 * because an object's destructor may call back into this class. dispatch likewise runs stubs
 * without the lock.
 */
#include "Platform/Remote/ObjectExporter.h"

#include <vector>

#include "Platform/Com/ComApi.h"
#include "Platform/Remote/Connection.h"
#include "Platform/Remote/MarshalRegistry.h"

namespace platform::remote {
namespace {

void ReleaseAll(std::vector<IUnknown*>& releases)
{
    for (IUnknown* object : releases) object->Release();
    releases.clear();
}

}  // namespace

ObjectExporter& ObjectExporter::Instance()
{
    static ObjectExporter* exporter = new ObjectExporter;
    return *exporter;
}

// Objects are keyed by their IUnknown pointer, which COM keeps the same whichever interface is
// asked, so one object exported through two interfaces gets one number.
HRESULT ObjectExporter::exportObject(IUnknown* object, uint64_t connection, uint32_t peerPid, uint64_t& id)
{
    IUnknown* identity = nullptr;
    if (FAILED(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity))) || !identity)
        return E_NOINTERFACE;
    std::lock_guard<std::mutex> guard(lock_);
    // Tested under the same lock that connectionLost takes: either the loss is seen here, or the
    // reference is counted in time for connectionLost to drop it.
    if (connection != 0 && lost_.count(connection) != 0) {
        identity->Release();
        return HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);
    }
    auto known = byIdentity_.find(identity);
    if (known != byIdentity_.end()) {
        identity->Release();  // the entry holds one already
        id = known->second;
    } else {
        id = nextId_++;
        // The reference from QueryInterface passes to the entry, which holds it until collect.
        byId_[id].identity = identity;
        byIdentity_[identity] = id;
    }
    Entry& entry = byId_[id];
    // Two exports over connection 5 and one for a stream leave refs {5: 2} and unbound 1.
    if (connection == 0) {
        ++entry.unbound;
    } else {
        ++entry.refs[connection];
        peerOf_[connection] = peerPid;
    }
    return S_OK;
}

// The caller holds lock_ and must not use the iterator afterwards, since the entry may be gone.
// The pointers go to releases, which the caller empties after unlocking.
void ObjectExporter::collect(std::map<uint64_t, Entry>::iterator it, std::vector<IUnknown*>& releases)
{
    Entry& entry = it->second;
    for (auto ref = entry.refs.begin(); ref != entry.refs.end();) {
        ref = ref->second == 0 ? entry.refs.erase(ref) : std::next(ref);
    }
    if (!entry.refs.empty() || entry.unbound > 0) return;
    for (auto& held : entry.interfaces) releases.push_back(held.second);
    releases.push_back(entry.identity);
    byIdentity_.erase(entry.identity);
    // Erased last, because entry refers into this element.
    byId_.erase(it);
}

// Takes its own reference before dropping the stream's, so the object outlives the entry if that
// was the last one, and QueryInterface can run unlocked.
HRESULT ObjectExporter::local(uint64_t id, REFIID iid, void** object, bool dropUnbound)
{
    std::vector<IUnknown*> releases;
    IUnknown* identity = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = byId_.find(id);
        if (it == byId_.end()) return RPC_E_DISCONNECTED;
        identity = it->second.identity;
        identity->AddRef();
        if (dropUnbound) {
            // An unbound reference can be used once: with a count of 1, a second attempt to bring
            // the same one home ends here or finds no entry.
            if (it->second.unbound == 0) {
                identity->Release();
                return RPC_E_INVALID_DATA;
            }
            --it->second.unbound;
            collect(it, releases);
        }
    }
    const HRESULT hr = identity->QueryInterface(iid, object);
    identity->Release();
    ReleaseAll(releases);
    return hr;
}

bool ObjectExporter::addUnbound(uint64_t id)
{
    std::lock_guard<std::mutex> guard(lock_);
    auto it = byId_.find(id);
    if (it == byId_.end()) return false;
    ++it->second.unbound;
    return true;
}

// Moves one reference from unbound to the connection in a single locked step. The total stays the
// same, so the entry cannot become empty and collect is not needed.
bool ObjectExporter::claim(uint64_t id, uint64_t connection, uint32_t peerPid)
{
    std::lock_guard<std::mutex> guard(lock_);
    auto it = byId_.find(id);
    if (it == byId_.end() || it->second.unbound == 0) return false;
    --it->second.unbound;
    ++it->second.refs[connection];
    peerOf_[connection] = peerPid;
    return true;
}

// Takes from the connection's own references first, then from others of the same process. Giving
// back 3 when this connection holds 2 and its sibling 4 takes 2 and then 1, leaving the sibling 3.
// Whatever exceeds the references held is ignored.
void ObjectExporter::release(uint64_t id, uint64_t connection, uint64_t count)
{
    std::vector<IUnknown*> releases;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = byId_.find(id);
        if (it == byId_.end()) return;
        auto& refs = it->second.refs;
        // Lowers both the amount still to give back and the amount held; the minimum keeps either
        // from wrapping below zero.
        auto take = [&count](uint64_t& held) {
            const uint64_t taken = std::min(count, held);
            held -= taken;
            count -= taken;
        };
        if (auto own = refs.find(connection); own != refs.end()) take(own->second);
        // Only the same process's other connection: a release never acts on
        // references that another client holds.
        const auto peer = peerOf_.find(connection);
        for (auto& other : refs) {
            if (count == 0 || peer == peerOf_.end()) break;
            const auto otherPeer = peerOf_.find(other.first);
            if (other.first != connection && otherPeer != peerOf_.end() && otherPeer->second == peer->second)
                take(other.second);
        }
        collect(it, releases);
    }
    ReleaseAll(releases);
}

// For an unbound reference that will not be claimed; the last one takes the object with it.
void ObjectExporter::releaseUnbound(uint64_t id)
{
    std::vector<IUnknown*> releases;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = byId_.find(id);
        if (it == byId_.end() || it->second.unbound == 0) return;
        --it->second.unbound;
        collect(it, releases);
    }
    ReleaseAll(releases);
}

// Expects the IUnknown identity pointer, the key of byIdentity_; an object that was never exported
// is ignored. Clearing both counts makes collect drop the entry whoever still held it.
void ObjectExporter::disconnect(IUnknown* identity)
{
    std::vector<IUnknown*> releases;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto known = byIdentity_.find(identity);
        if (known == byIdentity_.end()) return;
        auto it = byId_.find(known->second);
        it->second.refs.clear();
        it->second.unbound = 0;
        collect(it, releases);
    }
    ReleaseAll(releases);
}

void ObjectExporter::connectionLost(uint64_t connection)
{
    std::vector<IUnknown*> releases;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The number is remembered for good, so an export still under way for this connection is
        // refused later.
        lost_.insert(connection);
        peerOf_.erase(connection);
        for (auto it = byId_.begin(); it != byId_.end();) {
            // Fetched first, because collect may erase the current element.
            auto next = std::next(it);
            if (it->second.refs.erase(connection)) collect(it, releases);
            it = next;
        }
    }
    ReleaseAll(releases);
}

size_t ObjectExporter::count()
{
    std::lock_guard<std::mutex> guard(lock_);
    return byId_.size();
}

// Returns the pointer with a reference for the caller to release, or null with hr set. The
// object's QueryInterface runs outside the lock, as it is foreign code.
IUnknown* ObjectExporter::interfaceOf(uint64_t id, REFIID iid, HRESULT& hr)
{
    IUnknown* identity = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = byId_.find(id);
        if (it == byId_.end()) {
            hr = RPC_E_DISCONNECTED;
            return nullptr;
        }
        auto cached = it->second.interfaces.find(iid);
        if (cached != it->second.interfaces.end()) {
            cached->second->AddRef();
            hr = S_OK;
            return cached->second;
        }
        identity = it->second.identity;
        identity->AddRef();
    }
    IUnknown* object = nullptr;
    hr = identity->QueryInterface(iid, reinterpret_cast<void**>(&object));
    identity->Release();
    if (FAILED(hr) || !object) {
        if (SUCCEEDED(hr)) hr = E_NOINTERFACE;
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(lock_);
    auto it = byId_.find(id);
    // The entry may have gone, or another thread may have cached this interface, while the lock
    // was free. Only a pointer that was really stored gets a second reference, for the cache.
    if (it != byId_.end() && it->second.interfaces.emplace(iid, object).second) object->AddRef();
    return object;
}

HRESULT ObjectExporter::dispatch(Connection& via, uint64_t id, REFIID iid, uint32_t method, Reader& in, Writer& out,
                                 HRESULT& result)
{
    if (id == 0) return systemCall(via, method, in, out, result);
    IProxyStubFactory* factory = MarshalRegistry::Instance().factoryFor(iid);
    // An unknown interface or object is an answer to the caller and goes into result; the returned
    // HRESULT reports only whether the request decoded.
    if (!factory) {
        result = E_NOINTERFACE;
        return S_OK;
    }
    HRESULT hr = S_OK;
    IUnknown* object = interfaceOf(id, iid, hr);
    if (!object) {
        result = hr;
        return S_OK;
    }
    // The reference from interfaceOf keeps the object alive through the call, even if it is
    // disconnected meanwhile.
    const HRESULT decoded = factory->invokeStub(iid, object, method, in, out, &result);
    object->Release();
    return decoded;
}

HRESULT ObjectExporter::systemCall(Connection& via, uint32_t method, Reader& in, Writer& out, HRESULT& result)
{
    result = S_OK;
    switch (method) {
    case kGetClassObject: {
        CLSID clsid{};
        DWORD context = 0;
        IID iid{};
        in.guid(clsid);
        in.scalar(context);
        in.guid(iid);
        // The arguments are checked together here, before any of them is acted on.
        if (FAILED(in.finish())) return in.status();
        IUnknown* classObject = FindClassObjectForExternalActivation(clsid, context);
        if (!classObject) {
            result = REGDB_E_CLASSNOTREG;
            return S_OK;
        }
        IUnknown* wanted = nullptr;
        result = classObject->QueryInterface(iid, reinterpret_cast<void**>(&wanted));
        classObject->Release();
        if (SUCCEEDED(result)) {
            result = out.iface(wanted, iid);
            // out.iface has taken the references the message needs, so this one is given back
            // whether or not it succeeded.
            wanted->Release();
        }
        return S_OK;
    }
    case kAddUnbound:
    case kClaim:
    case kRelease:
    case kQueryInterface: {
        uint64_t id = 0;
        in.scalar(id);
        uint32_t count = 0;
        IID iid{};
        // All four requests begin with the object number; kRelease adds a 32-bit count and
        // kQueryInterface an interface id.
        if (method == kRelease) in.scalar(count);
        if (method == kQueryInterface) in.guid(iid);
        if (FAILED(in.finish())) return in.status();
        if (method == kAddUnbound) {
            result = addUnbound(id) ? S_OK : RPC_E_DISCONNECTED;
        } else if (method == kClaim) {
            // The connection and process come from the connection itself and not from the message,
            // so a peer can claim only on its own behalf.
            result = claim(id, via.id(), via.peer().pid) ? S_OK : RPC_E_INVALID_DATA;
        } else if (method == kRelease) {
            release(id, via.id(), count);
        } else {
            // Only interfaces whose stubs this process has can be called.
            if (iid != IID_IUnknown && !MarshalRegistry::Instance().factoryFor(iid)) {
                result = E_NOINTERFACE;
            } else {
                // Only the outcome is sent back. The pointer is released at once, but the entry
                // keeps it cached for the calls that follow.
                IUnknown* object = interfaceOf(id, iid, result);
                if (object) object->Release();
            }
        }
        return S_OK;
    }
    default:
        return RPC_E_INVALID_DATA;
    }
}

}  // namespace platform::remote
