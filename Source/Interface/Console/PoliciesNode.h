// The scanning policies of a managed server (its row of the node table); the
// policies' own behaviour lives with the policies' pages and dialogs.
#pragma once

#include "SnapinNode.h"

namespace ubraconsole {

class PoliciesNode : public SnapinNode {
public:
    PoliciesNode(ComponentData* owner, ServerConnection* connection)
        : SnapinNode(owner, connection, NodeClass::Policies)
    {
    }
};

}  // namespace ubraconsole
