// One client group, a result item of the groups node: its record, re-read on
// a view change; its sheet with the general and the clients page; its
// deletion.
#pragma once

#include "RecordNode.h"
#include "SubsetRecords.h"

namespace ubraconsole {

class GroupNode : public RecordNode {
public:
    // Takes over the record's strings.
    GroupNode(ComponentData* owner, ServerConnection* connection, Held<GroupInfoT> group);

    HRESULT OnViewChange(IConsole* console) override;
    HRESULT CreatePropertyPages(LPPROPERTYSHEETCALLBACK callback, LONG_PTR handle, IUnknown* component,
                                DATA_OBJECT_TYPES type) override;
    HRESULT Delete(IConsole* console) override;

    const Held<GroupInfoT>& Group() const { return group_; }

private:
    Held<GroupInfoT> group_;
};

}  // namespace ubraconsole
