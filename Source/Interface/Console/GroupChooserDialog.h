// The group chooser: every group of the configuration (the policy's own
// included), to choose some for a policy.
#pragma once

#include <vector>

#include "ConsoleDialog.h"
#include "PolicySheetData.h"
#include "RecordList.h"

namespace ubraconsole {

class GroupChooserDialog : public ModalDialog {
public:
    explicit GroupChooserDialog(PolicySheetData& data);
    // The ids of the groups chosen with OK, top to bottom.
    const std::vector<GUID>& Chosen() const { return chosen_; }

private:
    BOOL OnInitDialog() override;
    void OnCommand(int id, UINT code) override;

    PolicySheetData& data_;
    RecordList<Held<GroupInfoT>> list_;
    std::vector<GUID> chosen_;
};

}  // namespace ubraconsole
