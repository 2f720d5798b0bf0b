#include "NodeTypeTable.h"

#include "ConsoleResources.h"
#include "Platform/Mmc/IsaAdmin.h"

namespace ubraconsole {
namespace {

// The ISA-extension node's type is ISA Server's console node type, so the
// console's data objects for ISA's node resolve to it.
const NodeTypeRow kNodeTypeTable[] = {
    {NODETYPE_IsaConsoleNode, IDS_NODE_EXTENSIONS, 0, 0, 1},
    {platform::MakeGuid("{3DB81824-10BA-4FE9-8919-D862D317C5AE}"), IDS_NODE_MAIN, 0, 0, 1},
    {platform::MakeGuid("{64C61923-C423-4EFA-9F4A-601F21A43D66}"), IDS_NODE_GROUPS, 1, 1, 2},
    {platform::MakeGuid("{0EAE3F17-D6E8-471B-B8AD-E8755033F58E}"), IDS_NODE_GROUPS, 1, 1, 0},
    {platform::MakeGuid("{2D949BE9-2D4D-4C4C-94D1-28F8972E945F}"), IDS_NODE_POLICIES, 2, 2, 2},
    {platform::MakeGuid("{B96824E3-FABC-4994-BBEA-EF4619A2BF6C}"), IDS_NODE_POLICIES, 2, 2, 0},
};

}  // namespace

const NodeTypeRow& NodeTypeOf(NodeClass nodeClass) { return kNodeTypeTable[static_cast<int>(nodeClass)]; }

}  // namespace ubraconsole
