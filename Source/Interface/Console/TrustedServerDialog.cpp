/*
 * Edits a copy of a server record in a modal dialog. Each radio button stands for one server type
 * and owns one or two fields: OnInitDialog selects the button for the record's type and fills its
 * fields, and OnOk reads back those of the checked button. server_ is replaced only after all
 * input has been accepted, so Cancel or a rejected entry leaves it as it was.
 */
#include "TrustedServerDialog.h"

#include "ConsoleResources.h"

namespace ubraconsole {

TrustedServerDialog::TrustedServerDialog(const ServerInfoT& server)
    : ModalDialog(IDD_TRUSTED_SERVER),
      server_(server),
      choices_({{IDC_DOMAIN_CHOICE, {IDC_DOMAIN, 0}},
                {IDC_ONE_ADDRESS, {IDC_ADDRESS, 0}},
                {IDC_SUBNET_CHOICE, {IDC_SUBNET, IDC_MASK}},
                {IDC_RANGE, {IDC_FIRST_ADDRESS, IDC_LAST_ADDRESS}}})
{
}

BOOL TrustedServerDialog::OnInitDialog()
{
    const ServerInfoT& server = server_.get();
    SendDlgItemMessageW(Window(), IDC_NAME, EM_LIMITTEXT, 240, 0);
    if (!server_.Name().empty()) SetItemText(IDC_NAME, server_.Name());
    switch (server.type) {
    case serverDomain:
        choices_.Choose(Window(), IDC_DOMAIN_CHOICE);
        SetItemText(IDC_DOMAIN, server_.Text(&ServerInfoT::domainName));
        break;
    case serverAddress:
        choices_.Choose(Window(), IDC_ONE_ADDRESS);
        ShowAddress(Window(), IDC_ADDRESS, server.address1);
        break;
    case serverSubnet:
        choices_.Choose(Window(), IDC_SUBNET_CHOICE);
        ShowAddress(Window(), IDC_SUBNET, server.address1);
        ShowAddress(Window(), IDC_MASK, server.address2);
        break;
    case serverRange:
        choices_.Choose(Window(), IDC_RANGE);
        ShowAddress(Window(), IDC_FIRST_ADDRESS, server.address1);
        ShowAddress(Window(), IDC_LAST_ADDRESS, server.address2);
        break;
    // A type outside the four cases matches no button, so 0 is passed in place of an id.
    default: choices_.Choose(Window(), 0); break;
    }
    return TRUE;
}

void TrustedServerDialog::OnCommand(int id, UINT code)
{
    if (code != BN_CLICKED) return;
    // A click taken by the radio buttons ends here; only the others are compared with OK and
    // Cancel.
    if (choices_.Click(Window(), id)) return;
    if (id == IDOK) {
        OnOk();
    } else if (id == IDCANCEL) {
        End(IDCANCEL);
    }
}

void TrustedServerDialog::OnOk()
{
    const std::u16string name = ItemText(IDC_NAME, 1023);
    if (name.empty()) {
        TellString(IDS_ENTER_SERVER_NAME);
        return;
    }
    // Ties a radio button to the type it stores and the address fields it reads; a second of 0
    // means there is only one field.
    struct Reading {
        int radio;
        ServerTypeT type;
        int first;
        int second;
    };
    static constexpr Reading kReadings[] = {
        {IDC_ONE_ADDRESS, serverAddress, IDC_ADDRESS, 0},
        {IDC_SUBNET_CHOICE, serverSubnet, IDC_SUBNET, IDC_MASK},
        {IDC_RANGE, serverRange, IDC_FIRST_ADDRESS, IDC_LAST_ADDRESS},
    };
    // A deep copy: SetText frees and replaces only the copy's strings, so the early return below
    // leaves server_ intact.
    Held<ServerInfoT> result = server_;
    result.SetText(&ServerInfoT::name, name);
    const int checked = choices_.Checked(Window());
    if (checked == IDC_DOMAIN_CHOICE) {
        result.fields().type = serverDomain;
        result.SetText(&ServerInfoT::domainName, ItemText(IDC_DOMAIN, 1023));
    }
    for (const Reading& reading : kReadings) {
        // The domain button has no row here, so after the branch above the loop changes nothing.
        if (reading.radio != checked) continue;
        LONG first = 0;
        LONG second = 0;
        if (!ReadAddresses(Window(), reading.first, reading.second, &first, &second)) {
            TellString(IDS_ENTER_VALID_IP);
            return;
        }
        result.fields().type = reading.type;
        result.fields().address1 = first;
        // A single address writes only address1; address2 keeps the value copied from server_.
        if (reading.second) result.fields().address2 = second;
    }
    // With no choice made the record keeps its type.
    server_ = std::move(result);
    End(IDOK);
}

}  // namespace ubraconsole
