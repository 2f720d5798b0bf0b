// The client groups of a managed server: one child per group, in the order
// the configuration server lists them, shown in the taskpad's list; the
// tasks create a group with the two-page wizard, open the selected group's
// sheet, and delete the selected group.
#pragma once

#include "RecordsNode.h"

namespace ubraconsole {

class GroupsNode : public RecordsNode {
public:
    GroupsNode(ComponentData* owner, ServerConnection* connection);

    HRESULT LoadChildren() override;
    HRESULT CreatePropertyPages(LPPROPERTYSHEETCALLBACK callback, LONG_PTR handle, IUnknown* component,
                                DATA_OBJECT_TYPES type) override;
};

}  // namespace ubraconsole
