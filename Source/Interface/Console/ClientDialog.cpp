/*
 * Edits a private copy of one client record. OnInitDialog shows the record and checks the radio
 * button of its type, AddressChoices keeps the enabled controls in step with the checked button,
 * and OnOk reads the name and addresses back. The copy changes only when every input is valid, and
 * the caller fetches it through Client() after IDOK.
 */
#include "ClientDialog.h"

#include "ConsoleResources.h"

namespace ubraconsole {

ClientDialog::ClientDialog(const ClientInfoT& client)
    : ModalDialog(IDD_CLIENT),
      client_(client),
      choices_({{IDC_ONE_ADDRESS, {IDC_ADDRESS, 0}},
                {IDC_SUBNET_CHOICE, {IDC_SUBNET, IDC_MASK}},
                {IDC_RANGE, {IDC_FIRST_ADDRESS, IDC_LAST_ADDRESS}}})
{
    client_.SetText(&ClientInfoT::description, u"");
}

BOOL ClientDialog::OnInitDialog()
{
    const ClientInfoT& client = client_.get();
    const bool existing = client.id != GUID_NULL;
    // The limit holds for typing, not for text set by code, so a longer stored name is still shown
    // whole; OnOk reads with a larger limit for that reason.
    SendDlgItemMessageW(Window(), IDC_NAME, EM_LIMITTEXT, 240, 0);
    if (existing) SetItemText(IDC_NAME, client_.Name());
    // A new client starts as a single address, whatever its zeroed type says.
    switch (existing ? client.type : clientAddress) {
    case clientSubnet:
        choices_.Choose(Window(), IDC_SUBNET_CHOICE);
        ShowAddress(Window(), IDC_SUBNET, client.address1);
        ShowAddress(Window(), IDC_MASK, client.address2);
        break;
    case clientRange:
        choices_.Choose(Window(), IDC_RANGE);
        ShowAddress(Window(), IDC_FIRST_ADDRESS, client.address1);
        ShowAddress(Window(), IDC_LAST_ADDRESS, client.address2);
        break;
    default:
        choices_.Choose(Window(), IDC_ONE_ADDRESS);
        if (existing) ShowAddress(Window(), IDC_ADDRESS, client.address1);
        break;
    }
    return TRUE;
}

void ClientDialog::OnCommand(int id, UINT code)
{
    if (code != BN_CLICKED) return;
    if (choices_.Click(Window(), id)) return;
    if (id == IDOK) {
        OnOk();
    } else if (id == IDCANCEL) {
        End(IDCANCEL);
    }
}

void ClientDialog::OnOk()
{
    const std::u16string name = ItemText(IDC_NAME, 1024);
    if (name.empty()) {
        TellString(IDS_ENTER_CLIENT_NAME);
        return;
    }
    struct Reading {
        int radio;
        ClientTypeT type;
        int first;
        int second;
    };
    // Pairs each radio button with the type it stands for; the control ids must agree with those
    // given to choices_ in the constructor.
    static constexpr Reading kReadings[] = {
        {IDC_ONE_ADDRESS, clientAddress, IDC_ADDRESS, 0},
        {IDC_SUBNET_CHOICE, clientSubnet, IDC_SUBNET, IDC_MASK},
        {IDC_RANGE, clientRange, IDC_FIRST_ADDRESS, IDC_LAST_ADDRESS},
    };
    // With no button checked this is 0, which matches no entry, and the dialog simply stays open.
    const int checked = choices_.Checked(Window());
    for (const Reading& reading : kReadings) {
        if (reading.radio != checked) continue;
        LONG first = 0;
        LONG second = 0;
        // Nothing has been written to client_ yet, so a refused OK leaves the record untouched.
        if (!ReadAddresses(Window(), reading.first, reading.second, &first, &second)) {
            TellString(IDS_ENTER_VALID_IP);
            return;
        }
        client_.SetText(&ClientInfoT::name, name);
        client_.fields().type = reading.type;
        client_.fields().address1 = first;
        if (reading.second) client_.fields().address2 = second;
        End(IDOK);
        return;
    }
}

}  // namespace ubraconsole
