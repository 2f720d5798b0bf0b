// From a data object the console hands over to the node it names: one of the
// snap-in's own data objects (by the internal format), or ISA Server's node
// (by its node type, among the root nodes).
#pragma once

#include "Platform/Windows.h"
#include "SnapinNode.h"

namespace ubraconsole {

class ComponentData;

struct ResolvedNode {
    // S_OK with a node; S_FALSE for a node type no root node has (or an
    // attach that failed); a failure to read the data object otherwise.
    HRESULT result = S_OK;
    NodePtr<SnapinNode> node;
    DATA_OBJECT_TYPES type = CCT_UNINITIALIZED;
};

// The console's special data objects are the values -10 to 0.
bool IsSpecialDataObject(IDataObject* data);

// With `attachParent`, ISA's node is given the data object first.
ResolvedNode ResolveDataObject(ComponentData& owner, IDataObject* data, bool attachParent);

}  // namespace ubraconsole
