/*
 * Keeps a sheet's owner node and carries the console's interface from the constructor's thread to
 * the sheet's, where views can then be refreshed.
 */
#include "SheetData.h"

#include "ComponentData.h"
#include "SubsetRequest.h"

namespace ubraconsole {

ConfigSource ConnectionConfig(SnapinNode* node)
{
    if (!node || !node->Connection()) return {};
    // The node (held by the sheet data) keeps its connection.
    return [node] { return ConfigManagerOf(node); };
}

SheetData::SheetData(SnapinNode* owner, ConfigSource config) : owner_(owner), config_(std::move(config))
{
    IConsole* console = owner && owner->Owner() ? owner->Owner()->Console() : nullptr;
    if (console) console_.Put(console);
}

ULONG SheetData::AddRef() { return ++references_; }

ULONG SheetData::Release()
{
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
}

// Does nothing, successfully, when the constructor had no console to put; a repeated call keeps
// the interface already taken.
HRESULT SheetData::UnmarshalConsole() { return console_.Ready() ? console_.Take() : S_OK; }

// Needs an earlier UnmarshalConsole: until then there is no console here and E_UNEXPECTED comes
// back.
HRESULT SheetData::RefreshViews(SnapinNode* node, DATA_OBJECT_TYPES type)
{
    if (!node || !console_.get()) return E_UNEXPECTED;
    CComPtr<IDataObject> data;
    const HRESULT hr = node->CreateDataObject(&data, type);
    if (FAILED(hr)) return hr;
    return console_.get()->UpdateAllViews(data, 0, 0);
}

}  // namespace ubraconsole
