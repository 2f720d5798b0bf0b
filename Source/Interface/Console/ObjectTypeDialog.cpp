/*
 * Fills a combo box from ObjectTypeNames and turns the row chosen at OK into a record of name and
 * code. The code is worked out from the row's position, so the table has to list its codes in
 * order without gaps.
 */
#include "ObjectTypeDialog.h"

#include "ConsoleResources.h"
#include "ObjectTypeNames.h"

namespace ubraconsole {

ObjectTypeDialog::ObjectTypeDialog() : ModalDialog(IDD_OBJECT_TYPE) {}

BOOL ObjectTypeDialog::OnInitDialog()
{
    const HWND list = Item(IDC_TYPE_CHOICE);
    SetFocus(list);
    // Starts at 1 to leave out code 0, so each type sits one row above its code.
    for (size_t row = 1; row < ObjectTypeNames.size(); ++row) {
        const std::u16string name(ObjectTypeNames[row].name);
        SendMessageW(list, CB_INSERTSTRING, row - 1, reinterpret_cast<LPARAM>(name.c_str()));
    }
    SendMessageW(list, CB_SETCURSEL, 0, 0);
    // The focus was given here.
    return FALSE;
}

void ObjectTypeDialog::OnCommand(int id, UINT code)
{
    if (code != BN_CLICKED) return;
    if (id == IDOK) OnOk();
    if (id == IDCANCEL) End(IDCANCEL);
}

void ObjectTypeDialog::OnOk()
{
    const std::u16string name = ItemText(IDC_TYPE_CHOICE, 1023);
    if (name.empty()) {
        TellString(IDS_CHOOSE_OBJECT_TYPE);
        return;
    }
    const LRESULT position = SendDlgItemMessageW(Window(), IDC_TYPE_CHOICE, CB_GETCURSEL, 0, 0);
    type_.SetText(&ObjectTypeInfoT::name, name);
    // Undoes that shift: "JPEG image" is at position 2 and gets code 3.
    type_.fields().type = static_cast<LONG>(position) + 1;
    End(IDOK);
}

}  // namespace ubraconsole
