// A proxy: the identity in this process of an object in another, with one
// interface proxy per interface asked for. Its references are local; the
// references it holds on the object (remoteRefs) go back in one release when
// the last local one goes. The import table keeps one proxy per object.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Platform/Remote/Connection.h"
#include "Platform/Remote/Remote.h"

namespace platform::remote {

// Answered only by proxies: lets marshalling see that a pointer is one.
inline constexpr IID IID_IRemoteProxyManager = platform::MakeGuid("{3A0F6C52-9B1D-4E77-8C2A-51D0E6B9F4C3}");

class ProxyManager final : public IUnknown {
public:
    ProxyManager(std::shared_ptr<Connection> connection, std::string endpoint, uint64_t id);
    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // `trusted`: the sender marshalled the pointer as this interface, so no
    // remote question is needed.
    HRESULT queryInterface(REFIID iid, void** object, bool trusted);
    const std::shared_ptr<Connection>& connection() const { return connection_; }
    const std::string& endpoint() const { return endpoint_; }
    uint64_t id() const { return id_; }

private:
    friend class ImportTable;
    std::shared_ptr<Connection> connection_;
    const std::string endpoint_;
    const uint64_t id_;
    std::atomic<ULONG> refs_{0};
    uint64_t remoteRefs_ = 0;  // guarded by the import table
    std::mutex lock_;
    std::map<IID, std::unique_ptr<InterfaceProxy>, GuidLess> proxies_;
};

class ImportTable {
public:
    static ImportTable& Instance();
    // The proxy of (endpoint, id) as iid, taking over `references` remote
    // references that arrived with it.
    HRESULT unmarshal(const std::shared_ptr<Connection>& connection, const std::string& endpoint, uint64_t id,
                      uint64_t references, REFIID iid, void** object);
    // Called when a proxy's count reached 0: drops it unless revived.
    void retire(const std::string& endpoint, uint64_t id, ProxyManager* manager);
    size_t count();

private:
    std::mutex lock_;
    std::map<std::pair<std::string, uint64_t>, ProxyManager*> proxies_;
};

// A call of one of the methods of object 0 of a peer.
HRESULT SystemCall(Connection& connection, uint32_t method, const Writer& in, std::vector<uint8_t>* reply,
                   HRESULT& result);

}  // namespace platform::remote
