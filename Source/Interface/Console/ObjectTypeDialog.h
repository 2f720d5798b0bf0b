// A skipped object type, chosen among the known types in their table's order.
#pragma once

#include "ConsoleDialog.h"
#include "SubsetRecords.h"

namespace ubraconsole {

class ObjectTypeDialog : public ModalDialog {
public:
    ObjectTypeDialog();
    // The name and code chosen with OK.
    const Held<ObjectTypeInfoT>& Type() const { return type_; }

private:
    BOOL OnInitDialog() override;
    void OnCommand(int id, UINT code) override;
    void OnOk();

    Held<ObjectTypeInfoT> type_;
};

}  // namespace ubraconsole
