// Marshalling an interface pointer to another thread of this process. The
// stream carries a packet (a tag, an entry number, the IID); the entry holds
// the reference until CoGetInterfaceAndReleaseStream takes it out, or the
// stream goes away unread.
#include <cstring>
#include <map>
#include <mutex>

#include "Platform/Com/ComApi.h"
#include "Platform/Com/MemoryStream.h"

namespace {

// Compared on reading before the entry number is used, so that a stream with other content is
// refused.
constexpr char kPacketTag[8] = {'U', 'B', 'R', 'A', 'M', 'R', 'S', 'H'};
struct Packet {
    char tag[8];
    uint64_t id;
    IID iid;
};
// 8 + 8 + 16 bytes leave no padding, so the packet can be copied to and from the stream as plain
// bytes.
static_assert(sizeof(Packet) == 32);

// Each entry owns one reference, which leaves together with the entry.
struct Pending {
    std::mutex lock;
    std::map<uint64_t, IUnknown*> entries;
    uint64_t next = 1;
};

Pending& Table()
{
    static Pending* table = new Pending;
    return *table;
}

// Passes the entry's reference to the caller. Finding and erasing happen under one lock, so of two
// callers with the same number only one gets the object.
IUnknown* Take(uint64_t id)
{
    Pending& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.entries.find(id);
    if (it == table.entries.end()) return nullptr;
    IUnknown* object = it->second;
    table.entries.erase(it);
    return object;
}

}  // namespace

// Does nothing once the packet has been unmarshalled, because its entry is gone by then.
void platform::ReleaseMarshalledReference(uint64_t id)
{
    if (IUnknown* object = Take(id)) object->Release();
}

size_t platform::PendingMarshalCount()
{
    Pending& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    return table.entries.size();
}

HRESULT CoMarshalInterThreadInterfaceInStream(REFIID iid, LPUNKNOWN object, LPSTREAM* stream)
{
    if (!stream) return E_INVALIDARG;
    *stream = nullptr;
    if (!object) return E_INVALIDARG;
    if (!platform::ComUsableOnThisThread()) return CO_E_NOTINITIALIZED;
    IUnknown* held = nullptr;
    if (FAILED(object->QueryInterface(iid, reinterpret_cast<void**>(&held))) || !held) return E_NOINTERFACE;

    Packet packet{};
    std::memcpy(packet.tag, kPacketTag, sizeof packet.tag);
    packet.iid = iid;
    {
        Pending& table = Table();
        std::lock_guard<std::mutex> guard(table.lock);
        packet.id = table.next++;
        // The reference from the query now belongs to the table.
        table.entries[packet.id] = held;
    }
    auto* memory = new platform::MemoryStream;
    // Tells the stream which entry it stands for, so that the reference can be dropped if nobody
    // reads the packet.
    memory->CarryMarshal(packet.id);
    memory->Write(&packet, sizeof packet, nullptr);
    LARGE_INTEGER start{};
    // Writing left the position at 32; the reader starts from the current position and would
    // otherwise find no packet.
    memory->Seek(start, STREAM_SEEK_SET, nullptr);
    *stream = memory;
    return S_OK;
}

HRESULT CoGetInterfaceAndReleaseStream(LPSTREAM stream, REFIID iid, LPVOID* object)
{
    if (!object) {
        // The stream is consumed on failure too, so callers must not release it again.
        if (stream) stream->Release();
        return E_INVALIDARG;
    }
    *object = nullptr;
    if (!stream) return E_INVALIDARG;
    Packet packet{};
    ULONG read = 0;
    HRESULT hr = stream->Read(&packet, sizeof packet, &read);
    IUnknown* held = nullptr;
    if (SUCCEEDED(hr) && read == sizeof packet && std::memcmp(packet.tag, kPacketTag, sizeof packet.tag) == 0)
        held = Take(packet.id);
    // Released only after Take, since a stream that goes away first would drop the pending
    // reference.
    stream->Release();
    // A packet that was already unmarshalled (or never written) carries nothing.
    if (!held) return RPC_E_INVALID_DATA;
    // The interface asked for may differ from the one marshalled. If this query fails, the packet
    // is spent and cannot be tried again.
    hr = held->QueryInterface(iid, object);
    held->Release();
    return hr;
}
