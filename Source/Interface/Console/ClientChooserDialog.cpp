/*
 * Lists the configuration's clients and lets the user pick, create, edit and delete them. Each
 * handler changes the shared GroupSheetData first and touches the list after that has succeeded,
 * so the rows follow the data. ClientDialog supplies the record for new and edited clients, and
 * the list is sorted again after a change. OK copies the selected rows into chosen_, which the
 * caller reads once the dialog has closed.
 */
#include "ClientChooserDialog.h"

#include "ClientDialog.h"
#include "ConsoleResources.h"
#include "ModuleResources.h"

namespace ubraconsole {
namespace {

// The types ClientDialog can edit; clients of other types can still be chosen or deleted, but have
// no properties here.
bool HasAddress(ClientTypeT type) { return type == clientAddress || type == clientSubnet || type == clientRange; }

// Message 555 with the client's name in place of its %s.
std::u16string NameTaken(std::u16string_view name)
{
    std::u16string text = LoadText(IDS_CLIENT_EXISTS);
    const size_t at = text.find(u"%s");
    // A plain replacement, not a format call: a % in the name does no harm, and a text without %s
    // is returned as it is.
    if (at != std::u16string::npos) text.replace(at, 2, name);
    return text;
}

}  // namespace

BOOL ClientChooserDialog::OnInitDialog()
{
    list_.Attach(Item(IDC_CLIENT_LIST));
    InsertNameColumn(list_.Window(), IDS_COLUMN_CLIENT_NAME);
    images_ = AttachClientImages(list_.Window());
    ClientInfoT client{};
    // The index starts before the first client and is passed by address for nextClient to advance;
    // any result other than S_OK ends the loop, S_FALSE and failures alike.
    for (LONG index = -1; data_.nextClient(&index, &client) == S_OK;) list_.Add(EntryOf(client), client.type);
    list_.Sort();
    return TRUE;
}

void ClientChooserDialog::OnDestroy()
{
    DropImages(list_.Window(), images_);
    images_ = nullptr;
}

void ClientChooserDialog::OnCommand(int id, UINT code)
{
    if (code != BN_CLICKED) return;
    switch (id) {
    case IDC_NEW_CLIENT: OnNew(); break;
    case IDC_DELETE_CLIENT: OnDelete(); break;
    case IDC_PROPERTIES: OnProperties(); break;
    case IDOK: OnOk(); break;
    case IDCANCEL: End(IDCANCEL); break;
    default: break;
    }
}

LRESULT ClientChooserDialog::OnNotify(const NMHDR& header, bool& handled)
{
    handled = false;
    // Sent for selection changes made by mouse, keyboard or code, so no handler has to update the
    // buttons itself.
    if (header.idFrom == IDC_CLIENT_LIST && header.code == LVN_ITEMCHANGED) UpdateButtons();
    return 0;
}

void ClientChooserDialog::UpdateButtons()
{
    const int selected = list_.SelectedCount();
    Enable(IDC_DELETE_CLIENT, selected >= 1);
    const ClientListEntry* only = selected == 1 ? list_.At(list_.NextSelected(-1)) : nullptr;
    Enable(IDC_PROPERTIES, only && HasAddress(only->type));
}

void ClientChooserDialog::OnNew()
{
    // An all-zero record has a null id, by which ClientDialog recognises a new client.
    const ClientInfoT none{};
    ClientDialog dialog(none);
    if (dialog.Run(Window()) != IDOK) return;
    const ClientInfoT& client = dialog.Client().get();
    const std::u16string_view name = dialog.Client().Name();
    GUID id{};
    // Stays in place for a type without a case below, so that nothing is added to the list.
    HRESULT hr = E_UNEXPECTED;
    switch (client.type) {
    case clientAddress: hr = data_.createAddressClient(name, u"", client.address1, &id); break;
    case clientSubnet: hr = data_.createSubnetClient(name, u"", client.address1, client.address2, &id); break;
    case clientRange: hr = data_.createRangeClient(name, u"", client.address1, client.address2, &id); break;
    default: break;
    }
    // S_FALSE counts as success for FAILED, so it has to be tested first; otherwise a client that
    // was never created would get a row.
    if (hr == S_FALSE) {
        Tell(NameTaken(name));
        return;
    }
    if (FAILED(hr)) return;
    ClientListEntry entry;
    entry.name = CComBSTR(name);
    entry.id = id;
    entry.type = client.type;
    list_.Add(std::move(entry), client.type, true);
    list_.Sort();
    SetFocus(list_.Window());
}

void ClientChooserDialog::OnDelete()
{
    if (TellString(IDS_CONFIRM_DELETE_CLIENT, MB_YESNO | MB_ICONQUESTION) != IDYES) return;
    bool lastFailed = false;
    // Removing a row shifts the later ones, so the search restarts from the top; after a failure
    // it goes on past the row. With rows 0, 1 and 2 selected and 1 undeletable, 0 goes, 1 fails, 2
    // goes, then 1 is tried again and fails. Failed rows are thus retried after each success, and
    // lastFailed ends true exactly when a selected row is left.
    for (int index = list_.NextSelected(-1); index != -1;) {
        const ClientListEntry* entry = list_.At(index);
        lastFailed = !entry || FAILED(data_.deleteClient(entry->id));
        if (lastFailed) {
            index = list_.NextSelected(index);
        } else {
            list_.Remove(index);
            index = list_.NextSelected(-1);
        }
    }
    if (lastFailed) TellString(IDS_CANNOT_DELETE_CLIENTS);
    list_.Sort();
}

void ClientChooserDialog::OnProperties()
{
    const int index = list_.NextSelected(-1);
    ClientListEntry* entry = list_.At(index);
    ClientInfoT client{};
    if (!entry || FAILED(data_.findClient(entry->id, &client))) return;
    ClientDialog dialog(client);
    if (dialog.Run(Window()) == IDOK && SUCCEEDED(data_.updateClient(dialog.Client().get()))) {
        entry->name = CComBSTR(dialog.Client().Name());
        entry->type = dialog.Client()->type;
        // Has to come before the sort, which may move the row away from this index.
        list_.Refresh(index, entry->type);
    }
    list_.Sort();
    SetFocus(list_.Window());
}

void ClientChooserDialog::OnOk()
{
    // Entries are copied, since the list's own records do not outlast the dialog.
    chosen_.clear();
    for (int index = list_.NextSelected(-1); index != -1; index = list_.NextSelected(index))
        if (const ClientListEntry* entry = list_.At(index)) chosen_.push_back(*entry);
    End(IDOK);
}

}  // namespace ubraconsole
