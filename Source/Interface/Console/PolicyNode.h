// One scanning policy, a result item of the policies node: its record,
// re-read on a view change; its four-page sheet; its deletion.
#pragma once

#include "RecordNode.h"
#include "SubsetRecords.h"

namespace ubraconsole {

class PolicyNode : public RecordNode {
public:
    PolicyNode(ComponentData* owner, ServerConnection* connection, Held<PolicyInfoT> policy);

    HRESULT OnViewChange(IConsole* console) override;
    HRESULT CreatePropertyPages(LPPROPERTYSHEETCALLBACK callback, LONG_PTR handle, IUnknown* component,
                                DATA_OBJECT_TYPES type) override;
    HRESULT Delete(IConsole* console) override;

    const Held<PolicyInfoT>& Policy() const { return policy_; }

private:
    Held<PolicyInfoT> policy_;
};

}  // namespace ubraconsole
