/*
 * Turns references to objects in other processes into local COM objects, and gives those
 * references back when the last local one goes. ImportTable::unmarshal finds or makes the manager
 * for an (endpoint, id) pair and asks it for an interface; a count that reaches 0 leads through
 * Release to ImportTable::retire, which deletes the manager. The table's lock guards its map and
 * the remoteRefs_ of the managers, while a manager's own lock guards just its interface proxies.
 */
#include "Platform/Remote/ProxyManager.h"

#include "Platform/Remote/MarshalRegistry.h"
#include "Platform/Remote/ObjectExporter.h"

namespace platform::remote {

// Folds two outcomes into the return value: a transport failure comes first, otherwise the peer's
// own result, which also stays in result.
HRESULT SystemCall(Connection& connection, uint32_t method, const Writer& in, std::vector<uint8_t>* reply,
                   HRESULT& result)
{
    std::vector<uint8_t> ignored;
    const HRESULT hr = connection.call(0, IID_IUnknown, method, const_cast<Writer&>(in).data(),
                                       reply ? *reply : ignored, result);
    return FAILED(hr) ? hr : result;
}

ProxyManager::ProxyManager(std::shared_ptr<Connection> connection, std::string endpoint, uint64_t id)
    : connection_(std::move(connection)), endpoint_(std::move(endpoint)), id_(id)
{
}

HRESULT ProxyManager::QueryInterface(REFIID iid, void** object) { return queryInterface(iid, object, false); }

ULONG ProxyManager::AddRef() { return ++refs_; }

ULONG ProxyManager::Release()
{
    const std::string endpoint = endpoint_;
    const uint64_t id = id_;
    const ULONG left = --refs_;
    if (left == 0) ImportTable::Instance().retire(endpoint, id, this);
    return left;
}

HRESULT ProxyManager::queryInterface(REFIID iid, void** object, bool trusted)
{
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid == IID_IUnknown || iid == IID_IRemoteProxyManager) {
        AddRef();
        *object = static_cast<IUnknown*>(this);
        return S_OK;
    }
    {
        // Held for the lookup alone, so the round trip below does not block threads that ask for
        // interfaces already made.
        std::lock_guard<std::mutex> guard(lock_);
        auto it = proxies_.find(iid);
        if (it != proxies_.end()) {
            AddRef();
            *object = it->second->unknown();
            return S_OK;
        }
    }
    IProxyStubFactory* factory = MarshalRegistry::Instance().factoryFor(iid);
    if (!factory) return E_NOINTERFACE;
    // The far object is asked before a proxy is built, so an interface it refuses gets no entry
    // and is asked for again next time.
    if (!trusted) {
        Writer question(connection_.get());
        question.scalar(id_);
        question.guid(iid);
        HRESULT result = S_OK;
        const HRESULT hr = SystemCall(*connection_, kQueryInterface, question, nullptr, result);
        if (FAILED(hr)) return hr;
    }
    InterfaceProxy* made = nullptr;
    const HRESULT hr = factory->createProxy(iid, this, &made);
    if (FAILED(hr) || !made) return FAILED(hr) ? hr : E_NOINTERFACE;
    std::lock_guard<std::mutex> guard(lock_);
    auto [it, added] = proxies_.emplace(iid, std::unique_ptr<InterfaceProxy>(made));
    if (!added) delete made;
    AddRef();
    *object = it->second->unknown();
    return S_OK;
}

ImportTable& ImportTable::Instance()
{
    // Never deleted, so a proxy released during static destruction still finds the table.
    static ImportTable* table = new ImportTable;
    return *table;
}

HRESULT ImportTable::unmarshal(const std::shared_ptr<Connection>& connection, const std::string& endpoint,
                               uint64_t id, uint64_t references, REFIID iid, void** object)
{
    ProxyManager* manager = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto& slot = proxies_[{endpoint, id}];
        if (!slot || !slot->connection()->isOpen()) {
            // A proxy of a lost connection keeps failing; the new reference
            // gets a proxy of its own.
            if (slot) slot->remoteRefs_ = 0;
            slot = new ProxyManager(connection, endpoint, id);
        }
        manager = slot;
        manager->remoteRefs_ += references;
        // A new manager starts at 0 references, so this one keeps it alive through queryInterface.
        // Because it is taken under the lock, retire sees it when it checks the count again.
        manager->AddRef();
    }
    const HRESULT hr = manager->queryInterface(iid, object, true);
    // If queryInterface failed and nobody else holds the manager, this drops it and sends the
    // remote references back.
    manager->Release();
    return hr;
}

void ImportTable::retire(const std::string& endpoint, uint64_t id, ProxyManager* manager)
{
    uint64_t references = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = proxies_.find({endpoint, id});
        // A manager displaced from its slot after a lost connection has no entry of its own to
        // erase, yet is still deleted below once unreferenced.
        if (it != proxies_.end() && it->second == manager) {
            if (manager->refs_.load() != 0) return;  // revived by an unmarshal meanwhile
            proxies_.erase(it);
        } else if (manager->refs_.load() != 0) {
            return;
        }
        references = manager->remoteRefs_;
    }
    if (references > 0 && manager->connection()->isOpen()) {
        // Posted, not called: the releasing thread (often a scan thread that
        // is done with a client's store) does not wait a round trip for it.
        Writer release(manager->connection().get());
        release.scalar(id);
        release.scalar(static_cast<uint32_t>(references));
        manager->connection()->post(0, IID_IUnknown, kRelease, release.data());
    }
    delete manager;
}

size_t ImportTable::count()
{
    std::lock_guard<std::mutex> guard(lock_);
    return proxies_.size();
}

}  // namespace platform::remote
