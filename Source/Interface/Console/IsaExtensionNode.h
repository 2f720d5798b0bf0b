// The root node: it stands for ISA Server's console node (its node type is
// ISA's), learns from ISA's administration objects which server the node is
// for, and puts that server's main node under it.
#pragma once

#include "SnapinNode.h"

namespace ubraconsole {

class IsaExtensionNode : public SnapinNode {
public:
    explicit IsaExtensionNode(ComponentData* owner);

    HRESULT AttachParentData(IDataObject* data) override;
    HRESULT OnExpand(IConsole* console, HSCOPEITEM item) override;

    bool Connected() const { return connected_; }
    const std::u16string& AttachedServer() const { return serverName_; }

private:
    HRESULT ReadServerName(IUnknown* nodeData, std::u16string* name, bool* enterprise);
    HRESULT MarkFtpFilter(IUnknown* nodeData, const std::u16string& name);

    bool connected_ = false;
    bool attached_ = false;
    std::u16string serverName_;
};

}  // namespace ubraconsole
