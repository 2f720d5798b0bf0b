/*
 * Keeps a group of radio buttons and the address controls that belong to each in step, and moves
 * IPv4 addresses between dialog controls and LONG values. Choose sets the buttons and then enables
 * only the controls of the chosen one; Click does the same for a button the user has just checked.
 */
#include "AddressChoices.h"

namespace ubraconsole {

void AddressChoices::Choose(HWND dialog, int radio) const
{
    for (const AddressChoice& choice : choices_)
        CheckDlgButton(dialog, choice.radio, choice.radio == radio ? BST_CHECKED : BST_UNCHECKED);
    EnableFor(dialog, radio);
}

int AddressChoices::Checked(HWND dialog) const
{
    for (const AddressChoice& choice : choices_)
        if (IsDlgButtonChecked(dialog, choice.radio) == BST_CHECKED) return choice.radio;
    // 0 stands for no button checked, so no choice may use 0 as its control id.
    return 0;
}

bool AddressChoices::IsChoice(int id) const
{
    for (const AddressChoice& choice : choices_)
        if (choice.radio == id) return true;
    return false;
}

bool AddressChoices::Click(HWND dialog, int id) const
{
    if (!IsChoice(id)) return false;
    // A click on a button that is not checked changes nothing, yet still counts as handled.
    if (IsDlgButtonChecked(dialog, id) == BST_CHECKED) Choose(dialog, id);
    return true;
}

void AddressChoices::EnableFor(HWND dialog, int radio) const
{
    for (const AddressChoice& choice : choices_)
        for (const int control : choice.controls)
            if (control) EnableWindow(GetDlgItem(dialog, control), choice.radio == radio ? TRUE : FALSE);
}

bool ReadAddress(HWND dialog, int id, LONG* address)
{
    if (SendDlgItemMessageW(dialog, id, IPM_ISBLANK, 0, 0)) return false;
    DWORD value = 0;
    SendDlgItemMessageW(dialog, id, IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&value));
    *address = static_cast<LONG>(value);
    return true;
}

bool ReadAddresses(HWND dialog, int first, int second, LONG* address1, LONG* address2)
{
    // A second id of 0 means a single address, and address2 is then left untouched. If only the
    // second control is blank, address1 has already been written when false is returned.
    return ReadAddress(dialog, first, address1) && (!second || ReadAddress(dialog, second, address2));
}

void ShowAddress(HWND dialog, int id, LONG address)
{
    // The step through DWORD stops an address such as 0xC0A80001, negative as a LONG, from being
    // sign-extended in a 64-bit LPARAM.
    SendDlgItemMessageW(dialog, id, IPM_SETADDRESS, 0, static_cast<LPARAM>(static_cast<DWORD>(address)));
}

}  // namespace ubraconsole
