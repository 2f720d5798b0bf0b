// Marshalling an interface pointer into a stream whose bytes may go to any
// thread or process of this machine: a tag, the length and the reference
// (one that waits to be claimed by whoever unmarshals it).
#include <cstring>

#include "Platform/Com/ComApi.h"
#include "Platform/Remote/Remote.h"

namespace {

constexpr char kTag[8] = {'U', 'B', 'R', 'A', 'O', 'R', 'E', 'F'};
constexpr uint32_t kMaxReference = 512;

HRESULT ReadPacket(IStream* stream, std::vector<uint8_t>& packet)
{
    char tag[8] = {};
    uint32_t length = 0;
    ULONG read = 0;
    if (FAILED(stream->Read(tag, sizeof tag, &read)) || read != sizeof tag || std::memcmp(tag, kTag, sizeof tag) != 0)
        return RPC_E_INVALID_DATA;
    if (FAILED(stream->Read(&length, sizeof length, &read)) || read != sizeof length || length > kMaxReference)
        return RPC_E_INVALID_DATA;
    packet.resize(length);
    if (FAILED(stream->Read(packet.data(), length, &read)) || read != length) return RPC_E_INVALID_DATA;
    return S_OK;
}

}  // namespace

HRESULT CoMarshalInterface(IStream* stream, REFIID iid, IUnknown* object, DWORD destContext, void*, DWORD flags)
{
    if (!stream || !object) return E_INVALIDARG;
    if (destContext == MSHCTX_DIFFERENTMACHINE || flags != MSHLFLAGS_NORMAL) return E_INVALIDARG;
    IUnknown* typed = nullptr;
    if (FAILED(object->QueryInterface(iid, reinterpret_cast<void**>(&typed))) || !typed) return E_NOINTERFACE;
    platform::remote::Writer writer(nullptr);
    const HRESULT hr = writer.iface(typed, iid);
    typed->Release();
    if (FAILED(hr)) return hr;
    const auto length = static_cast<uint32_t>(writer.data().size());
    ULONG written = 0;
    if (FAILED(stream->Write(kTag, sizeof kTag, &written)) || FAILED(stream->Write(&length, sizeof length, &written)) ||
        FAILED(stream->Write(writer.data().data(), length, &written)))
        return STG_E_MEDIUMFULL;
    return S_OK;
}

HRESULT CoUnmarshalInterface(IStream* stream, REFIID iid, void** object)
{
    if (!object) return E_INVALIDARG;
    *object = nullptr;
    if (!stream) return E_INVALIDARG;
    std::vector<uint8_t> packet;
    HRESULT hr = ReadPacket(stream, packet);
    if (FAILED(hr)) return hr;
    platform::remote::Reader reader(packet.data(), packet.size(), nullptr);
    hr = reader.iface(iid, object);
    if (SUCCEEDED(hr)) hr = reader.finish();
    if (FAILED(hr) && *object) {
        static_cast<IUnknown*>(*object)->Release();
        *object = nullptr;
    }
    return hr;
}

HRESULT CoReleaseMarshalData(IStream* stream)
{
    // Taking the reference over and dropping it at once releases it, wherever
    // the object lives.
    IUnknown* object = nullptr;
    const HRESULT hr = CoUnmarshalInterface(stream, IID_IUnknown, reinterpret_cast<void**>(&object));
    if (object) object->Release();
    return hr;
}
