// A group or a policy as a result item of its container: its name in the
// first column and its description, on one line, in the second; it can
// delete itself from the configuration.
#pragma once

#include <string>

#include "SnapinNode.h"

namespace ubraconsole {

class RecordNode : public SnapinNode {
public:
    const std::u16string& GetDisplayName() override { return name_; }
    const std::u16string& GetColumnInfo(int column) override;
    HRESULT QueryPagesFor(DATA_OBJECT_TYPES type) override;
    // Removes the record from the configuration and the item from the result
    // pane; the first failure.
    virtual HRESULT Delete(IConsole* console) = 0;

protected:
    using SnapinNode::SnapinNode;
    // The texts the node shows: the name, and the description with every
    // line break made a blank.
    void ShowTexts(std::u16string_view name, std::u16string_view description);
    // The result pane shows this node's item anew.
    HRESULT UpdateResultItem(IConsole* console) const;
    HRESULT DeleteResultItem(IConsole* console) const;

private:
    std::u16string name_;
    std::u16string oneLineDescription_;
};

}  // namespace ubraconsole
