// The client groups of a managed server (its row of the node table); the
// groups' own behaviour (their list, wizard and sheets) lives with the
// groups' pages and dialogs.
#pragma once

#include "SnapinNode.h"

namespace ubraconsole {

class GroupsNode : public SnapinNode {
public:
    GroupsNode(ComponentData* owner, ServerConnection* connection)
        : SnapinNode(owner, connection, NodeClass::Groups)
    {
    }
};

}  // namespace ubraconsole
