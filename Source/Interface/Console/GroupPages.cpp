/*
 * Property pages over one shared GroupSheetData: two collect a new group's name and members for
 * the wizard, two edit an existing group. The pages keep no membership of their own; a MemberList
 * shows what the sheet data holds and passes additions and removals back to it. Each page shown
 * here calls unmarshal as it is created, before it uses the data. Edits gather in the sheet data
 * until apply commits them, called on Finish in the wizard and by the general page on Apply in the
 * sheet.
 */
#include "GroupPages.h"

#include "ClientChooserDialog.h"
#include "ConsoleDialog.h"
#include "ConsoleResources.h"
#include "RecordList.h"
#include "SharedRoutines.h"
#include "SheetDataPages.h"

namespace ubraconsole {
namespace {

// Names and descriptions are read up to this many characters.
constexpr int kTextLimit = 1024;

using GroupPage = SheetDataPage<GroupSheetData>;

// The group's members as a page lists them, with the client chooser to add
// more and the removal of the selected ones.
class MemberList {
public:
    void Attach(HWND list)
    {
        list_.Attach(list);
        InsertNameColumn(list, IDS_COLUMN_CLIENT_NAME);
        images_ = AttachClientImages(list);
    }
    // Called from the page's OnDestroy, while the list window still exists to have its images
    // taken away; clearing the handle keeps it from being used again.
    void Detach()
    {
        DropImages(list_.Window(), images_);
        images_ = nullptr;
    }
    // Rebuilds the list from the cache. The walk starts at -1 and ends at the first result other
    // than S_OK, so a cache that cannot be filled gives an empty list, just as a group without
    // members does.
    void Fill(GroupSheetData& data)
    {
        list_.Clear();
        ClientInfoT client{};
        for (LONG index = -1; data.nextGroupClient(&index, &client) == S_OK;) list_.Add(EntryOf(client), client.type);
        list_.Sort();
    }
    // A chosen client that is already a member is refused by addClient and passed over, so
    // choosing it again does no harm. The list is refilled after Cancel too, because the chooser
    // works on the same sheet data.
    void AddChosen(GroupSheetData& data, HWND owner)
    {
        ClientChooserDialog chooser(data);
        if (chooser.Run(owner) == IDOK)
            for (const ClientListEntry& client : chooser.Chosen()) data.addClient(client.id);
        Fill(data);
    }
    void RemoveSelected(GroupSheetData& data)
    {
        // A removal shifts the rows below it, so the search restarts from the top; a row that
        // cannot be removed is stepped over instead. With rows 0, 1 and 2 selected and 0 refused,
        // row 1 goes, the search meets 0 again, steps over it and removes the old row 2, now row
        // 1. The loop ends because each restart has one row fewer.
        for (int index = list_.NextSelected(-1); index != -1;) {
            const ClientListEntry* client = list_.At(index);
            if (client && data.removeClient(client->id)) {
                list_.Remove(index);
                index = list_.NextSelected(-1);
            } else {
                index = list_.NextSelected(index);
            }
        }
        list_.Sort();
    }

private:
    RecordList<ClientListEntry> list_;
    HIMAGELIST images_ = nullptr;
};

class GroupWizardClientsPage : public GroupPage {
public:
    explicit GroupWizardClientsPage(GroupSheetData* data) : GroupPage(IDD_GROUP_WIZARD_CLIENTS, data) {}

private:
    BOOL OnInitDialog() override
    {
        Data().unmarshal();
        // The list is not filled here: a new group has no members until some are chosen on this
        // page.
        members_.Attach(Item(IDC_CLIENT_LIST));
        return TRUE;
    }
    void OnDestroy() override { members_.Detach(); }
    LRESULT OnSetActive() override
    {
        // As the last page of the wizard it offers Finish where the page before it offers a way
        // on.
        SetWizardButtons(PSWIZB_BACK | PSWIZB_FINISH);
        return 0;
    }
    void OnCommand(int id, UINT code) override
    {
        if (id == IDC_ADD_CLIENTS && code == BN_CLICKED) members_.AddChosen(Data(), Window());
    }
    LRESULT OnWizardFinish() override
    {
        // Here the group comes into being: apply creates it, adds the clients collected on this
        // page, writes the texts and commits.
        const HRESULT hr = Data().apply();
        if (FAILED(hr))
            Tell(messageWithError(hr, IDS_CANNOT_CREATE_GROUP));
        else
            Data().RefreshViews(Data().Owner(), CCT_SCOPE);
        return 0;
    }

    MemberList members_;
};

class GroupGeneralPage : public GroupPage {
public:
    explicit GroupGeneralPage(GroupSheetData* data) : GroupPage(IDD_GROUP_GENERAL, data) {}

private:
    BOOL OnInitDialog() override
    {
        Data().unmarshal();
        SetItemText(IDC_NAME, Data().EditedName());
        SetItemText(IDC_DESCRIPTION, Data().EditedDescription());
        // The default group's texts are locked, in step with apply, which does not write them for
        // that group.
        if (Data().isDefaultGroup()) {
            Enable(IDC_NAME, false);
            Enable(IDC_DESCRIPTION, false);
        }
        return TRUE;
    }
    LRESULT OnApply() override
    {
        // The texts must reach the sheet data before apply, which writes what was last set there
        // and not what the controls hold.
        Data().SetEdited(ItemText(IDC_NAME, kTextLimit), ItemText(IDC_DESCRIPTION, kTextLimit));
        if (FAILED(Data().apply()) || FAILED(Data().RefreshViews(Data().Owner(), CCT_RESULT))) {
            TellString(IDS_CANNOT_APPLY);
            // Keeps the sheet open on this page so that the input can be corrected or applied
            // again.
            return PSNRET_INVALID_NOCHANGEPAGE;
        }
        return PSNRET_NOERROR;
    }
};

class GroupClientsPage : public GroupPage {
public:
    explicit GroupClientsPage(GroupSheetData* data) : GroupPage(IDD_GROUP_CLIENTS, data) {}

private:
    BOOL OnInitDialog() override
    {
        Data().unmarshal();
        members_.Attach(Item(IDC_CLIENT_LIST));
        members_.Fill(Data());
        return TRUE;
    }
    void OnDestroy() override { members_.Detach(); }
    void OnCommand(int id, UINT code) override
    {
        // Both buttons act on the sheet data at once; for a stored group this changes the write
        // object, which the general page's OnApply commits.
        if (code != BN_CLICKED) return;
        if (id == IDC_GROUP_ADD_CLIENTS) members_.AddChosen(Data(), Window());
        if (id == IDC_GROUP_REMOVE_CLIENT) members_.RemoveSelected(Data());
    }

    MemberList members_;
};

}  // namespace

HRESULT AddGroupWizardPages(LPPROPERTYSHEETCALLBACK callback, GroupSheetData* data)
{
    // The pages appear in the order they are added, and the second is not created when the first
    // could not be added.
    HRESULT hr =
        AddSheetPage(callback,
                     new WizardNamePage<GroupSheetData>(IDD_GROUP_WIZARD_NAME, data, IDS_ENTER_GROUP_NAME, kTextLimit),
                     IDS_GROUP_WIZARD_TITLE, IDS_GROUP_WIZARD_NAME_SUBTITLE);
    if (SUCCEEDED(hr))
        hr = AddSheetPage(callback, new GroupWizardClientsPage(data), IDS_GROUP_WIZARD_TITLE,
                          IDS_GROUP_WIZARD_CLIENTS_SUBTITLE);
    // Any success code is reduced to S_OK, so the caller sees either that or the failure.
    return FAILED(hr) ? hr : S_OK;
}

HRESULT AddGroupSheetPages(LPPROPERTYSHEETCALLBACK callback, GroupSheetData* data)
{
    HRESULT hr = AddSheetPage(callback, new GroupGeneralPage(data));
    if (SUCCEEDED(hr)) hr = AddSheetPage(callback, new GroupClientsPage(data));
    return FAILED(hr) ? hr : S_OK;
}

}  // namespace ubraconsole
