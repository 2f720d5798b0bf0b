// The call buffers: values in order, in this machine's byte order (both ends
// are on one machine), every read bounded by what arrived. Interface pointers
// travel as references: who exports the object (its endpoint), its number
// there, the interface, and what the reference is:
//   1 one more reference for the connection the message travels on (written
//     by the object's own process),
//   2 a reference waiting to be claimed (streams, and pointers handed on to
//     a third process),
//   3 the receiver's own object coming home.
#include <cstring>

#include "Platform/Com/ComApi.h"
#include "Platform/Remote/Connection.h"
#include "Platform/Remote/Endpoint.h"
#include "Platform/Remote/ObjectExporter.h"
#include "Platform/Remote/ProxyManager.h"

namespace platform::remote {
namespace {

// These numbers travel as one byte, so both ends must agree on them. Reader::iface rejects
// whatever lies above kYours, so a kind added after it needs that test changed too.
enum RefKind : uint8_t { kNull = 0, kForConnection = 1, kToClaim = 2, kYours = 3 };
constexpr uint32_t kMaxEndpoint = 255;

// Tells a proxy from a local object by asking for an interface that ProxyManager answers. The cast
// relies on no other class answering IID_IRemoteProxyManager.
ProxyManager* AsProxy(IUnknown* object)
{
    IUnknown* manager = nullptr;
    if (FAILED(object->QueryInterface(IID_IRemoteProxyManager, reinterpret_cast<void**>(&manager))) || !manager)
        return nullptr;
    manager->Release();  // the caller holds the object, so the proxy lives on
    return static_cast<ProxyManager*>(manager);
}

// The order of the fields is the one Reader::iface reads: kind, endpoint length in one byte,
// endpoint, object number, interface.
void WriteReference(Writer& out, RefKind kind, const std::string& endpoint, uint64_t id, REFIID iid)
{
    out.scalar(static_cast<uint8_t>(kind));
    out.scalar(static_cast<uint8_t>(endpoint.size()));
    out.bytes(endpoint.data(), endpoint.size());
    out.scalar(id);
    out.guid(iid);
}

}  // namespace

// A value that would pass kMaxFramePayload is left out whole and the writer is marked failed;
// ProxyCall::invoke looks at that status before it sends anything.
void Writer::bytes(const void* data, size_t size)
{
    if (size == 0) return;
    if (data_.size() + size > kMaxFramePayload) {
        fail(HRESULT_FROM_WIN32(RPC_X_BAD_STUB_DATA));
        return;
    }
    const auto* at = static_cast<const uint8_t*>(data);
    data_.insert(data_.end(), at, at + size);
}

// The leading byte keeps null apart from empty: null is a single 0, an empty string is 1 and a
// count of 0. The length comes from the BSTR itself, so embedded zeros survive.
void Writer::bstr(BSTR text)
{
    scalar(static_cast<uint8_t>(text ? 1 : 0));
    if (!text) return;
    const uint32_t chars = SysStringLen(text);
    count(chars);
    bytes(text, chars * sizeof(OLECHAR));
}

// Same layout as bstr, but the text ends at its first zero, which is not sent.
void Writer::wstring(const WCHAR* text)
{
    scalar(static_cast<uint8_t>(text ? 1 : 0));
    if (!text) return;
    const uint32_t chars = static_cast<uint32_t>(std::char_traits<char16_t>::length(text));
    count(chars);
    bytes(text, chars * sizeof(WCHAR));
}

// Chooses the kind of reference by where the object lives and where the message goes. A failure is
// both returned and recorded in the writer, so a caller that drops the HRESULT still has it in the
// status.
HRESULT Writer::iface(IUnknown* object, REFIID iid)
{
    if (!object) {
        scalar(static_cast<uint8_t>(kNull));
        return S_OK;
    }
    if (ProxyManager* proxy = AsProxy(object)) {
        // The object belongs to the process at the other end, so it gets its own number back and
        // no reference is added.
        if (via_ && proxy->endpoint() == via_->peerEndpoint()) {
            WriteReference(*this, kYours, proxy->endpoint(), proxy->id(), iid);
            return S_OK;
        }
        // Handed on to a third process: the owner keeps a reference for it
        // until the receiver claims it.
        Writer request(proxy->connection().get());
        request.scalar(proxy->id());
        HRESULT result = S_OK;
        // The owner must count the reference before the message names it, or the receiver's kClaim
        // could find nothing to take.
        const HRESULT hr = SystemCall(*proxy->connection(), kAddUnbound, request, nullptr, result);
        if (FAILED(hr)) {
            fail(hr);
            return hr;
        }
        WriteReference(*this, kToClaim, proxy->endpoint(), proxy->id(), iid);
        return S_OK;
    }
    const std::string endpoint = Endpoint::Instance().path();
    // Without an endpoint the receiver would have no name by which to tell whose object this is.
    if (endpoint.empty()) {
        fail(E_OUTOFMEMORY);
        return E_OUTOFMEMORY;
    }
    // Without a connection, as for a stream, 0 is passed and the exporter counts the reference as
    // unbound; the kind written below must match that choice.
    uint64_t id = 0;
    const HRESULT hr =
        ObjectExporter::Instance().exportObject(object, via_ ? via_->id() : 0, via_ ? via_->peer().pid : 0, id);
    if (FAILED(hr)) {
        fail(hr);
        return hr;
    }
    WriteReference(*this, via_ ? kForConnection : kToClaim, endpoint, id, iid);
    return S_OK;
}

// Failure zeroes the target, so code that reads several values and checks once at the end never
// sees uninitialised memory. The test subtracts instead of adding, so a huge size cannot wrap:
// with 10 bytes and offset 8, a read of 4 fails because only 2 remain.
bool Reader::bytes(void* target, size_t size)
{
    if (!ok() || size > size_ - offset_) {
        fail();
        std::memset(target, 0, size);
        return false;
    }
    if (size) std::memcpy(target, data_ + offset_, size);
    offset_ += size;
    return true;
}

// Rejects a count that the remaining bytes cannot hold before anyone allocates for it. With 20
// bytes left and 2-byte elements, 10 passes and 11 fails; dividing avoids the overflow a
// multiplication could have.
bool Reader::count(uint32_t& value, size_t minElementBytes)
{
    if (!scalar(value)) return false;
    if (minElementBytes > 0 && value > (size_ - offset_) / minElementBytes) {
        value = 0;
        fail();
        return false;
    }
    return true;
}

bool Reader::bstr(BSTR& text)
{
    text = nullptr;
    uint8_t present = 0;
    if (!scalar(present)) return false;
    if (present > 1) {
        fail();
        return false;
    }
    if (!present) return true;
    uint32_t chars = 0;
    if (!count(chars, sizeof(OLECHAR))) return false;
    // count() has already shown that this many characters are present, so the copy stays inside
    // the buffer.
    text = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(data_ + offset_), chars);
    offset_ += chars * sizeof(OLECHAR);
    if (!text) fail(E_OUTOFMEMORY);
    return ok();
}

// The text is allocated with CoTaskMemAlloc and passes to the caller. Null on the wire gives a
// null pointer and success.
bool Reader::wstring(WCHAR*& text)
{
    text = nullptr;
    uint8_t present = 0;
    if (!scalar(present)) return false;
    if (present > 1) {
        fail();
        return false;
    }
    if (!present) return true;
    uint32_t chars = 0;
    if (!count(chars, sizeof(WCHAR))) return false;
    // One character more than was sent, for the terminator that the wire format leaves out.
    text = static_cast<WCHAR*>(CoTaskMemAlloc((chars + 1) * sizeof(WCHAR)));
    if (!text) {
        fail(E_OUTOFMEMORY);
        return false;
    }
    std::memcpy(text, data_ + offset_, chars * sizeof(WCHAR));
    text[chars] = 0;
    offset_ += chars * sizeof(WCHAR);
    return true;
}

// Turns a reference back into a pointer the caller owns: the object itself when it lives here,
// else a proxy. A null reference gives S_OK with a null object.
HRESULT Reader::iface(REFIID iid, void** object)
{
    *object = nullptr;
    uint8_t kind = 0;
    if (!scalar(kind)) return status();
    if (kind == kNull) return S_OK;
    uint8_t length = 0;
    scalar(length);
    std::string endpoint(length, '\0');
    bytes(endpoint.data(), length);
    uint64_t id = 0;
    IID wireIid{};
    scalar(id);
    guid(wireIid);
    // One test covers all the reads above. Number 0 is the system object of each process and is
    // never marshalled, so it is refused here.
    if (!ok() || kind > kYours || id == 0 || length > kMaxEndpoint) {
        fail();
        return status();
    }
    HRESULT hr = S_OK;
    if (endpoint == Endpoint::Instance().path()) {
        // One of this process's own objects: the object itself, not a proxy.
        if (kind == kForConnection) {
            // kForConnection is written by the object's own process for its peer, so it cannot
            // name the process that receives it.
            fail();
            return status();
        }
        // Only kToClaim has an unbound reference to use up; kYours was written without adding one.
        hr = ObjectExporter::Instance().local(id, iid, object, kind == kToClaim);
    } else if (kind == kForConnection) {
        // A peer may give connection references to its own objects only, so the endpoint must be
        // the one this message came from.
        if (!via_ || endpoint != via_->peerEndpoint()) {
            fail();
            return status();
        }
        hr = ImportTable::Instance().unmarshal(via_->shared_from_this(), endpoint, id, 1, iid, object);
    } else if (kind == kToClaim) {
        auto connection = ConnectionTable::Instance().get(endpoint, hr);
        if (!connection) return hr;
        Writer claim(connection.get());
        claim.scalar(id);
        HRESULT result = S_OK;
        // The claim moves the waiting reference to this connection, so it comes before the proxy
        // that will depend on it.
        hr = SystemCall(*connection, kClaim, claim, nullptr, result);
        if (SUCCEEDED(hr)) hr = ImportTable::Instance().unmarshal(connection, endpoint, id, 1, iid, object);
    } else {
        // What is left is kYours naming some other process, which contradicts itself.
        fail();
        return status();
    }
    (void)wireIid;
    return hr;
}

// The argument writer is bound to the proxy's connection, so interface arguments are marshalled
// for that peer. The reader stays empty until invoke() has a reply.
ProxyCall::ProxyCall(ProxyManager* manager, REFIID iid, ULONG method)
    : manager_(manager), iid_(iid), method_(method), in_(manager->connection().get()), out_(nullptr, 0, nullptr)
{
}

ProxyCall::~ProxyCall() = default;

// A failure to marshal or to deliver the call is returned before replied_ is set. Otherwise the
// method's own HRESULT comes back, and a failed one may still have results to read.
HRESULT ProxyCall::invoke()
{
    if (FAILED(in_.status())) return in_.status();
    HRESULT result = S_OK;
    const auto& connection = manager_->connection();
    const HRESULT hr = connection->call(manager_->id(), iid_, method_, in_.data(), reply_, result);
    if (FAILED(hr)) return hr;
    // A call refused before it reached a stub (a disconnected object, a
    // refused caller) carries no results.
    if (FAILED(result) && reply_.empty()) return result;
    out_ = Reader(reply_.data(), reply_.size(), connection.get());
    replied_ = true;
    return result;
}

HRESULT ProxyQueryInterface(ProxyManager* manager, REFIID iid, void** object)
{
    return manager->queryInterface(iid, object, false);
}
ULONG ProxyAddRef(ProxyManager* manager) { return manager->AddRef(); }
ULONG ProxyRelease(ProxyManager* manager) { return manager->Release(); }

std::string LocalEndpoint() { return Endpoint::Instance().path(); }
size_t ExportedObjectCount() { return ObjectExporter::Instance().count(); }
size_t ImportedProxyCount() { return ImportTable::Instance().count(); }
size_t OpenConnectionCount() { return ConnectionTable::Instance().count(); }

}  // namespace platform::remote
