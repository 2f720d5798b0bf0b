/*
 * Fills a sorted list with the groups from the sheet's data and, on OK, collects the ids of the
 * selected rows, which the caller reads after Run returns.
 */
#include "GroupChooserDialog.h"

#include "ConsoleResources.h"

namespace ubraconsole {

GroupChooserDialog::GroupChooserDialog(PolicySheetData& data) : ModalDialog(IDD_GROUP_CHOOSER), data_(data) {}

BOOL GroupChooserDialog::OnInitDialog()
{
    list_.Attach(Item(IDC_GROUP_LIST));
    InsertNameColumn(list_.Window(), IDS_COLUMN_GROUP_NAME);
    GroupInfoT group{};
    // The position starts at -1, before the first group, and nextGroup moves it on until it
    // returns something other than S_OK.
    for (LONG position = -1; data_.nextGroup(&position, &group) == S_OK;) list_.Add(Held<GroupInfoT>(group));
    list_.Sort();
    return TRUE;
}

void GroupChooserDialog::OnCommand(int id, UINT code)
{
    if (code != BN_CLICKED) return;
    if (id == IDOK) {
        chosen_.clear();
        for (int index = list_.NextSelected(-1); index != -1; index = list_.NextSelected(index))
            if (const Held<GroupInfoT>* group = list_.At(index)) chosen_.push_back((*group)->id);
        End(IDOK);
    } else if (id == IDCANCEL) {
        End(IDCANCEL);
    }
}

}  // namespace ubraconsole
