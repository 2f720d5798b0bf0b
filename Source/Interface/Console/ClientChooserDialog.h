// The client chooser: every client of the configuration, to choose some for
// a group, and to create, delete and edit the clients of the address types.
// What it creates, deletes and edits goes to the sheet's write object at
// once.
#pragma once

#include <vector>

#include "ConsoleDialog.h"
#include "ConsoleResources.h"
#include "GroupSheetData.h"
#include "RecordList.h"

namespace ubraconsole {

class ClientChooserDialog : public ModalDialog {
public:
    explicit ClientChooserDialog(GroupSheetData& data) : ModalDialog(IDD_CLIENT_CHOOSER), data_(data) {}

    // The clients chosen with OK, in the list's order.
    const std::vector<ClientListEntry>& Chosen() const { return chosen_; }

private:
    BOOL OnInitDialog() override;
    void OnCommand(int id, UINT code) override;
    LRESULT OnNotify(const NMHDR& header, bool& handled) override;
    void OnDestroy() override;

    void OnNew();
    void OnDelete();
    void OnProperties();
    void OnOk();
    void UpdateButtons();

    GroupSheetData& data_;
    RecordList<ClientListEntry> list_;
    HIMAGELIST images_ = nullptr;
    std::vector<ClientListEntry> chosen_;
};

}  // namespace ubraconsole
