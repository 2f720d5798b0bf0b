/*
 * Ties the snap-in to the ISA node it extends. AttachParentData asks the parent's data object for
 * the server's name, looks up that server's main node and makes it the only child, then notes on
 * the server's connection whether ISA lists the FTP filter. OnExpand relies on the outcome through
 * connected_, so attaching has to come before expanding for the child to appear.
 */
#include "IsaExtensionNode.h"

#include "ComponentData.h"
#include "MainNode.h"
#include "Platform/Mmc/IsaAdmin.h"
#include "ServerConnection.h"

namespace ubraconsole {
namespace {

// The FTP application filter (FtpFilter of the FTP filter's module).
constexpr CLSID kFtpFilter = platform::MakeGuid("{ADF18C8B-6616-47CF-AD51-50ECBB9BB6AD}");

}  // namespace

IsaExtensionNode::IsaExtensionNode(ComponentData* owner) : SnapinNode(owner, nullptr, NodeClass::IsaExtension) {}

// The server's name: the first server of the array ISA's node shows.
HRESULT IsaExtensionNode::ReadServerName(IUnknown* nodeData, std::u16string* name, bool* enterprise)
{
    // The constructor queries nodeData for the interface and leaves a null pointer when it is not
    // supported, which the next line turns into E_NOINTERFACE.
    CComQIPtr<IIsaNodeData> isa(nodeData);
    if (!isa) return E_NOINTERFACE;
    CComPtr<IUnknown> current;
    HRESULT hr = isa->GetNodeObject(&current);
    if (FAILED(hr)) return hr;
    CComQIPtr<IIsaArray> array(current.p);
    if (!array) return E_NOINTERFACE;
    LONG kind = 0;
    if (FAILED(hr = array->get_Type(&kind))) return hr;
    *enterprise = kind == 2;
    // S_FALSE passes a FAILED test, so the caller has to look at the enterprise flag as well; the
    // name stays unset in this case.
    if (*enterprise) return S_FALSE;
    CComBSTR arrayName;  // read, as ISA's snap-ins do, and not used
    // Although the name goes unused, a failure to read it still ends the method.
    if (FAILED(hr = array->get_Name(&arrayName))) return hr;
    CComPtr<IIsaServers> servers;
    if (FAILED(hr = array->get_Servers(&servers))) return hr;
    if (!servers) return E_POINTER;
    // The collection counts from 1, so this is its first server.
    CComVariant first(static_cast<LONG>(1));
    CComPtr<IIsaServer> server;
    if (FAILED(hr = servers->Item(first, &server))) return hr;
    if (!server) return E_POINTER;
    CComBSTR serverName;
    if (FAILED(hr = server->get_Name(&serverName))) return hr;
    *name = serverName.view();
    return S_OK;
}

// Marks the server's connection when ISA's configuration lists the FTP filter.
HRESULT IsaExtensionNode::MarkFtpFilter(IUnknown* nodeData, const std::u16string& name)
{
    CComQIPtr<IIsaNodeData> isa(nodeData);
    if (!isa) return E_NOINTERFACE;
    CComPtr<IUnknown> second;
    HRESULT hr = isa->GetArrayExtensions(&second);
    if (FAILED(hr)) return hr;
    CComQIPtr<IIsaArrayExtensions> extensions(second.p);
    if (!extensions) return E_NOINTERFACE;
    CComPtr<IIsaApplicationFilters> filters;
    if (FAILED(hr = extensions->get_ApplicationFilters(&filters))) return hr;
    if (!filters) return E_POINTER;
    LONG count = 0;
    if (FAILED(hr = filters->get_Count(&count))) return hr;
    // Filters count from 1 too, hence the inclusive upper bound. The loop runs through the whole
    // list, and any failing call ends it.
    for (LONG index = 1; index <= count; ++index) {
        CComVariant which(index);
        CComPtr<IIsaApplicationFilter> filter;
        if (FAILED(hr = filters->Item(which, &filter))) return hr;
        if (!filter) return E_POINTER;
        CComBSTR clsidText;
        if (FAILED(hr = filter->get_ClassId(&clsidText))) return hr;
        CComBSTR filterName;  // read and not used
        if (FAILED(hr = filter->get_Name(&filterName))) return hr;
        const std::u16string text(clsidText.view());
        IID clsid{};
        // A class id whose text cannot be parsed is skipped like one of another filter; it does
        // not fail the method.
        if (SUCCEEDED(IIDFromString(text.c_str(), &clsid)) && clsid == kFtpFilter) {
            if (ServerConnection* connection = owner_->connectionFor(name)) connection->SetHasFtpFilter(true);
        }
    }
    return S_OK;
}

HRESULT IsaExtensionNode::AttachParentData(IDataObject* data)
{
    std::u16string name;
    bool enterprise = false;
    HRESULT hr = ReadServerName(data, &name, &enterprise);
    if (FAILED(hr)) return hr;
    // A node with no server of its own changes nothing.
    if (enterprise) return S_FALSE;
    // Attaching again for the same server keeps the present child and skips the filter search.
    if (attached_ && name == serverName_) return S_OK;
    ClearChildren();
    NodePtr<MainNode> main = owner_->mainNodeFor(name);
    // A server without a main node is no error: the node is attached, has no children and counts
    // as not connected.
    if (main) {
        AddChild(main.get());
        connected_ = true;
        if (FAILED(hr = MarkFtpFilter(data, name))) return hr;
    } else {
        connected_ = false;
    }
    serverName_ = name;
    attached_ = true;
    return S_OK;
}

HRESULT IsaExtensionNode::OnExpand(IConsole* console, HSCOPEITEM item)
{
    // Without a main node there is nothing to insert, so expansion succeeds and leaves the scope
    // tree alone.
    if (!connected_) return S_OK;
    return SnapinNode::OnExpand(console, item);
}

}  // namespace ubraconsole
