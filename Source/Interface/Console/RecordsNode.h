// The groups node and the policies node: containers whose children, one per
// group or policy of the configuration, are the result items of a taskpad
// with a list. They share the list's columns and its rebuilding on a view
// change, and the taskpad with its three tasks: the create wizard, the
// selected item's sheet, the selected item's deletion.
#pragma once

#include <array>
#include <vector>

#include "RecordNode.h"

namespace ubraconsole {

class RecordsNode : public SnapinNode {
public:
    // What tells the two containers apart, besides their records.
    struct Profile {
        const char16_t* taskpad;  // the taskpad's anchor
        UINT headerBitmap;        // the wizard's header picture
        UINT sheetTitle;
        UINT confirmDelete;
        UINT deleteFailed;
        struct Task {
            const char16_t* picture;
            UINT text;
            UINT help;
        };
        std::array<Task, 3> tasks;  // create, open, delete
    };
    HRESULT GetResultViewType(Component* component, LPOLESTR* view, LONG* options) override;
    HRESULT InsertColumns(IConsole* console) override;
    HRESULT OnShow(Component* component, HSCOPEITEM item) override;
    HRESULT OnHide(Component* component, HSCOPEITEM item) override;
    HRESULT OnViewChange(IConsole* console) override;
    HRESULT TaskNotify(Component* component, LONG_PTR task, VARIANT* param) override;
    HRESULT EnumTasks(std::vector<TaskRecord>* tasks, LPCWSTR group) override;
    HRESULT QueryPagesFor(DATA_OBJECT_TYPES type) override;
    HRESULT GetWatermarks(UINT* bitmap) override;

protected:
    RecordsNode(ComponentData* owner, ServerConnection* connection, NodeClass nodeClass, const Profile& profile)
        : SnapinNode(owner, connection, nodeClass), profile_(profile)
    {
    }

private:
    // The child shown by the first selected result item; null when none.
    RecordNode* SelectedChild(Component* component) const;
    // The selected child's sheet, without an Apply button.
    HRESULT OpenSelected(Component* component);
    // Asks, then deletes the selected child; a failure is shown and returned.
    HRESULT DeleteSelected(Component* component);

    const Profile& profile_;
    // The consoles of the views that show this node's list now: a view that
    // shows another node keeps its items when this node's records change.
    std::vector<IConsole*> showing_;
};

}  // namespace ubraconsole
