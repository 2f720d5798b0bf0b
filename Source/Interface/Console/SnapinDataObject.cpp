/*
 * Describes a node to the console as a data object, written out in the formats the console asks
 * for. Each object keeps its node referenced and its module loaded for as long as it lives. It is
 * also entered in a table of live objects, so that an address received through the internal format
 * can be checked by FromAddress before it is used as a pointer. Reference counting ends the
 * object, and its destructor undoes what the constructor did.
 */
#include "SnapinDataObject.h"

#include <mutex>
#include <new>
#include <unordered_set>

#include "ClipboardFormats.h"
#include "ComponentData.h"
#include "SnapinNode.h"

namespace ubraconsole {
namespace {

// The lock guards the set alone, as objects may be made and released on different threads.
struct LiveObjects {
    std::mutex lock;
    std::unordered_set<const SnapinDataObject*> objects;
};

// Part of the module, gone with it: the module stays loaded while a data
// object lives (each locks it).
LiveObjects& Live()
{
    static LiveObjects live;
    return live;
}

// Accepts only a medium that already holds a global memory block, as GetDataHere fills the
// caller's storage and allocates none.
HRESULT Write(STGMEDIUM* medium, const void* bytes, ULONG size)
{
    if (!medium || medium->tymed != TYMED_HGLOBAL) return DV_E_TYMED;
    // The stream writes into the caller's block and leaves it to the caller.
    CComPtr<IStream> stream;
    const HRESULT hr = CreateStreamOnHGlobal(medium->hGlobal, FALSE, &stream);
    if (FAILED(hr)) return hr;
    ULONG written = 0;
    return stream->Write(bytes, size, &written);
}

}  // namespace

SnapinDataObject::SnapinDataObject(SnapinNode* node, DATA_OBJECT_TYPES type) : node_(node), type_(type)
{
    // Paired with the Release in the destructor; the node must not be null, which Create checks
    // beforehand.
    node_->AddRef();
    LiveObjects& live = Live();
    std::lock_guard<std::mutex> guard(live.lock);
    live.objects.insert(this);
    platform::AdjustLiveComObjects(1);
    platform::comlib::LockThisModule();
}

SnapinDataObject::~SnapinDataObject()
{
    {
        // The address leaves the table before the node is released, so FromAddress cannot find an
        // object that is already giving up its node. The inner block frees the lock before that
        // release.
        LiveObjects& live = Live();
        std::lock_guard<std::mutex> guard(live.lock);
        live.objects.erase(this);
    }
    node_->Release();
    platform::AdjustLiveComObjects(-1);
    platform::comlib::UnlockThisModule();
}

HRESULT SnapinDataObject::Create(SnapinNode* node, DATA_OBJECT_TYPES type, IDataObject** data)
{
    if (!data) return E_POINTER;
    *data = nullptr;
    if (!node) return E_POINTER;
    auto* object = new (std::nothrow) SnapinDataObject(node, type);
    if (!object) return E_OUTOFMEMORY;
    *data = object;
    return S_OK;
}

// The address is only compared with the table's entries and not read through, so a stale or
// foreign value gives null. No reference is added for the caller.
SnapinDataObject* SnapinDataObject::FromAddress(uintptr_t address)
{
    auto* object = reinterpret_cast<SnapinDataObject*>(address);
    LiveObjects& live = Live();
    std::lock_guard<std::mutex> guard(live.lock);
    return live.objects.count(object) ? object : nullptr;
}

HRESULT SnapinDataObject::QueryInterface(REFIID iid, void** object)
{
    if (!object) return E_FAIL;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_IDataObject) return E_NOINTERFACE;
    *object = static_cast<IDataObject*>(this);
    AddRef();
    return S_OK;
}

ULONG SnapinDataObject::AddRef() { return ++references_; }

ULONG SnapinDataObject::Release()
{
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
}

// The bytes depend on the clipboard format alone; an unlisted one gets DV_E_FORMATETC, and a wrong
// medium is refused in Write.
HRESULT SnapinDataObject::GetDataHere(FORMATETC* format, STGMEDIUM* medium)
{
    if (!format || !medium) return E_POINTER;
    const ClipboardFormats& formats = Formats();
    const CLIPFORMAT asked = format->cfFormat;
    if (asked == formats.displayName) {
        const std::u16string& name = node_->GetDisplayName();
        // The size is in bytes and includes the terminator: a name of 5 characters takes 12.
        return Write(medium, name.c_str(), static_cast<ULONG>((name.size() + 1) * sizeof(WCHAR)));
    }
    if (asked == formats.nodeType) return Write(medium, &node_->GetNodeType(), sizeof(GUID));
    if (asked == formats.nodeTypeText) {
        const std::u16string text = platform::GuidToString(node_->GetNodeType());
        return Write(medium, text.c_str(), static_cast<ULONG>((text.size() + 1) * sizeof(WCHAR)));
    }
    if (asked == formats.snapinClassId) return Write(medium, &CLSID_ComponentData, sizeof(CLSID));
    if (asked == formats.internal) {
        // The value written is the object's own address, not the object, so it means something
        // only inside this process and while the object lives.
        const auto address = reinterpret_cast<uintptr_t>(this);
        return Write(medium, &address, sizeof address);
    }
    return DV_E_FORMATETC;
}

// Data is given through GetDataHere only; the other IDataObject methods answer E_NOTIMPL.
HRESULT SnapinDataObject::GetData(FORMATETC*, STGMEDIUM*) { return E_NOTIMPL; }
HRESULT SnapinDataObject::QueryGetData(FORMATETC*) { return E_NOTIMPL; }
HRESULT SnapinDataObject::GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) { return E_NOTIMPL; }
HRESULT SnapinDataObject::SetData(FORMATETC*, STGMEDIUM*, BOOL) { return E_NOTIMPL; }
HRESULT SnapinDataObject::EnumFormatEtc(DWORD, IEnumFORMATETC**) { return E_NOTIMPL; }
HRESULT SnapinDataObject::DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) { return E_NOTIMPL; }
HRESULT SnapinDataObject::DUnadvise(DWORD) { return E_NOTIMPL; }
HRESULT SnapinDataObject::EnumDAdvise(IEnumSTATDATA**) { return E_NOTIMPL; }

}  // namespace ubraconsole
