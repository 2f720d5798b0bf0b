// The product's node of one managed server: its two children (client groups
// and scanning policies), its taskpad with three tasks, and the product's
// property sheet.
#pragma once

#include "SnapinNode.h"

namespace ubraconsole {

class MainNode : public SnapinNode {
public:
    MainNode(ComponentData* owner, ServerConnection* connection);

    HRESULT LoadChildren() override;
    HRESULT GetResultViewType(Component* component, LPOLESTR* view, LONG* options) override;
    HRESULT TaskNotify(Component* component, LONG_PTR task, VARIANT* param) override;
    HRESULT EnumTasks(std::vector<TaskRecord>* tasks, LPCWSTR group) override;
    HRESULT QueryPagesFor(DATA_OBJECT_TYPES type) override;
    HRESULT CreatePropertyPages(LPPROPERTYSHEETCALLBACK callback, LONG_PTR handle, IUnknown* component,
                                DATA_OBJECT_TYPES type) override;
};

// "res://" + the full path of the snap-in module + "/" + a resource's name,
// as task memory.
LPOLESTR makeResUrl(const std::u16string& resource);
// The address of a taskpad: the management UI module's page when it is
// loaded in the console, else the console program's own template.
std::u16string TaskpadAddress(const std::u16string& isaPage, const std::u16string& consolePage,
                              const std::u16string& anchor);

}  // namespace ubraconsole
