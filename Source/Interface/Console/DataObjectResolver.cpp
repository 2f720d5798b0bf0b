/*
 * Finds the node behind a data object in two attempts: first by the snap-in's internal format,
 * which carries an object address, then by the node type GUID, looked up among the owner's root
 * nodes. Both reads call through the pointer, so IsSpecialDataObject has to be asked before
 * ResolveDataObject.
 */
#include "DataObjectResolver.h"

#include <cstring>

#include "ClipboardFormats.h"
#include "ComponentData.h"
#include "SnapinDataObject.h"

namespace ubraconsole {
namespace {

// Reads `size` bytes of one clipboard format into a block of that size.
HRESULT ReadFormat(IDataObject* data, CLIPFORMAT format, void* out, size_t size)
{
    FORMATETC asked{format, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium{};
    medium.tymed = TYMED_HGLOBAL;
    // GetDataHere writes into storage the caller provides, so the block is allocated before the
    // call and freed here whether or not it succeeds.
    medium.hGlobal = GlobalAlloc(GMEM_SHARE | GMEM_MOVEABLE, size);
    if (!medium.hGlobal) return E_OUTOFMEMORY;
    HRESULT hr = data->GetDataHere(&asked, &medium);
    if (SUCCEEDED(hr)) {
        const void* bytes = GlobalLock(medium.hGlobal);
        // GlobalSize may report more than was asked for, so only a smaller block is refused.
        if (bytes && GlobalSize(medium.hGlobal) >= size)
            std::memcpy(out, bytes, size);
        else
            hr = E_UNEXPECTED;
        GlobalUnlock(medium.hGlobal);
    }
    GlobalFree(medium.hGlobal);
    return hr;
}

}  // namespace

bool IsSpecialDataObject(IDataObject* data)
{
    // Read as a signed number, a pointer with all bits set is -1 and falls within the range.
    const auto value = reinterpret_cast<intptr_t>(data);
    return value >= -10 && value <= 0;
}

ResolvedNode ResolveDataObject(ComponentData& owner, IDataObject* data, bool attachParent)
{
    ResolvedNode resolved;
    // The snap-in's own data object: its address, pointer-sized.
    uintptr_t address = 0;
    const HRESULT internal = ReadFormat(data, Formats().internal, &address, sizeof address);
    if (SUCCEEDED(internal)) {
        SnapinDataObject* object = SnapinDataObject::FromAddress(address);
        if (!object) {
            resolved.result = E_FAIL;
            return resolved;
        }
        resolved.node = NodePtr<SnapinNode>(object->Node());
        resolved.type = object->Type();
        return resolved;
    }
    // Only DV_E_FORMATETC means that the object is not the snap-in's own; another error ends the
    // search.
    if (internal != DV_E_FORMATETC) {
        resolved.result = internal;
        return resolved;
    }
    // A foreign data object: ISA's node, found among the root nodes by type.
    GUID nodeType{};
    if (FAILED(ReadFormat(data, Formats().nodeType, &nodeType, sizeof nodeType))) {
        resolved.result = E_FAIL;
        return resolved;
    }
    SnapinNode* root = owner.RootNodeOfType(nodeType);
    if (!root) {
        resolved.result = S_FALSE;
        return resolved;
    }
    if (attachParent && FAILED(root->AttachParentData(data))) {
        // S_FALSE passes SUCCEEDED although the node is null, so callers must compare with S_OK or
        // test the node.
        resolved.result = S_FALSE;
        return resolved;
    }
    resolved.node = NodePtr<SnapinNode>(root);
    resolved.type = CCT_SCOPE;
    return resolved;
}

}  // namespace ubraconsole
