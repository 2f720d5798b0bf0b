// The scanning policies of a managed server: one child per policy, in the
// order the configuration server lists them, shown in the taskpad's list;
// the tasks create a policy with the four-page wizard, open the selected
// policy's sheet, and delete the selected policy.
#pragma once

#include "RecordsNode.h"

namespace ubraconsole {

class PoliciesNode : public RecordsNode {
public:
    PoliciesNode(ComponentData* owner, ServerConnection* connection);

    HRESULT LoadChildren() override;
    HRESULT CreatePropertyPages(LPPROPERTYSHEETCALLBACK callback, LONG_PTR handle, IUnknown* component,
                                DATA_OBJECT_TYPES type) override;
};

}  // namespace ubraconsole
