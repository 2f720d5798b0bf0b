/*
 * Builds the pages of a policy's property sheet and of the wizard that creates a policy. All pages
 * of one sheet or wizard share a PolicySheetData: a button changes that data first and the visible
 * list only if the data accepted the change, so the two stay in step. Three small list classes
 * hold this logic for groups, servers and object types, and both kinds of page use them. The edits
 * are applied as a whole, by the General page on the sheet and by the last page in the wizard.
 */
#include "PolicyPages.h"

#include "ConsoleDialog.h"
#include "ConsoleResources.h"
#include "GroupChooserDialog.h"
#include "ObjectTypeDialog.h"
#include "RecordList.h"
#include "SharedRoutines.h"
#include "SheetDataPages.h"
#include "TrustedServerDialog.h"

namespace ubraconsole {
namespace {

// Names and descriptions are read up to this many characters.
constexpr int kTextLimit = 1023;

using PolicyPage = SheetDataPage<PolicySheetData>;

// Deletes the selected entries of a list from the sheet data, from the top:
// after each entry removed the search starts again at the top, after one
// that stays it goes on below it. No question is asked.
template <class Entry, class Remove>
void RemoveSelected(RecordList<Entry>& list, Remove remove)
{
    // Say rows 0, 2 and 3 are selected and the data refuses row 0. Row 0 stays, row 2 goes, and
    // the search restarts: row 0 is refused once more, then the former row 3 is found as row 2 and
    // goes. The restart is needed because a removal shifts the rows below; the loop ends because
    // each restart follows a removal.
    for (int index = list.NextSelected(-1); index != -1;) {
        const Entry* entry = list.At(index);
        // The data is asked while the entry is still in the list, since the callback reads its key
        // from that entry.
        if (entry && remove(*entry)) {
            list.Remove(index);
            index = list.NextSelected(-1);
        } else {
            index = list.NextSelected(index);
        }
    }
    list.Sort();
}

// ---- The three lists, alike on the sheet's and the wizard's pages ----

class GroupsList {
public:
    // The sheet passes fill as true to show what the policy has; the wizard passes false, as a new
    // policy starts with empty lists.
    void Attach(HWND list, PolicySheetData& data, bool fill)
    {
        list_.Attach(list);
        InsertNameColumn(list, IDS_COLUMN_GROUP_NAME);
        if (!fill) return;
        GroupInfoT group{};
        // The position starts at -1, before the first group, and nextMemberGroup moves it on. Any
        // result but S_OK ends the loop, so an error looks like the end of the list.
        for (LONG position = -1; data.nextMemberGroup(&position, &group) == S_OK;) list_.Add(Held<GroupInfoT>(group));
        list_.Sort();
    }
    // The groups chosen that the policy does not have yet join it.
    void Add(PolicySheetData& data, HWND owner)
    {
        GroupChooserDialog chooser(data);
        if (chooser.Run(owner) != IDOK) return;
        for (const GUID& id : chooser.Chosen()) {
            GroupInfoT group{};
            // The lookup comes first so that a group whose record cannot be found does not join
            // the policy without a row to show it.
            if (SUCCEEDED(data.findGroup(id, &group)) && data.addGroup(id)) list_.Add(Held<GroupInfoT>(group));
        }
        list_.Sort();
    }
    void RemoveSelected(PolicySheetData& data)
    {
        ubraconsole::RemoveSelected(list_, [&](const Held<GroupInfoT>& g) { return data.removeGroup(g->id); });
    }

private:
    RecordList<Held<GroupInfoT>> list_;
};

class ServersList {
public:
    void Attach(HWND list, PolicySheetData& data, bool fill)
    {
        list_.Attach(list);
        InsertNameColumn(list, IDS_COLUMN_SERVER_NAME);
        if (!fill) return;
        ServerInfoT server{};
        for (LONG position = -1; data.nextServer(&position, &server) == S_OK;) list_.Add(Held<ServerInfoT>(server));
        list_.Sort();
    }
    void Add(PolicySheetData& data, HWND owner)
    {
        const ServerInfoT none{};
        TrustedServerDialog dialog(none);
        if (dialog.Run(owner) != IDOK) return;
        // A server the policy has already is dropped without a word.
        if (data.addServer(dialog.Server().get())) list_.Add(dialog.Server());
        list_.Sort();
    }
    // Each selected server edited in turn: its old entry leaves the policy
    // and the edited one joins it; when the policy refuses the edited one,
    // the old entry goes back, so that an edit never loses a server.
    void EditSelected(PolicySheetData& data, HWND owner)
    {
        // The index stays valid through the loop because an edit replaces an entry in its row, and
        // sorting waits until all selected servers are done.
        for (int index = list_.NextSelected(-1); index != -1; index = list_.NextSelected(index)) {
            Held<ServerInfoT>* server = list_.At(index);
            if (!server) continue;
            TrustedServerDialog dialog(server->get());
            // Cancel leaves the server as it was, and so does a failed removal; either way the
            // next selected server has its turn.
            if (dialog.Run(owner) != IDOK || !data.removeServer(server->get())) continue;
            if (data.addServer(dialog.Server().get())) {
                *server = dialog.Server();
                list_.Refresh(index);
            } else {
                // The row still holds the old entry, as it is overwritten only after the edited
                // one was accepted, so the list needs no change here.
                data.addServer(server->get());
            }
        }
        list_.Sort();
    }
    void RemoveSelected(PolicySheetData& data)
    {
        ubraconsole::RemoveSelected(list_, [&](const Held<ServerInfoT>& s) { return data.removeServer(s.get()); });
    }

private:
    RecordList<Held<ServerInfoT>> list_;
};

// The list of skipped object types works like the other two but offers no editing.
class TypesList {
public:
    void Attach(HWND list, PolicySheetData& data, bool fill)
    {
        list_.Attach(list);
        InsertNameColumn(list, IDS_COLUMN_OBJECT_TYPE_NAME);
        if (!fill) return;
        ObjectTypeInfoT type{};
        for (LONG position = -1; data.nextObjectType(&position, &type) == S_OK;)
            list_.Add(Held<ObjectTypeInfoT>(type));
        list_.Sort();
    }
    void Add(PolicySheetData& data, HWND owner)
    {
        ObjectTypeDialog dialog;
        if (dialog.Run(owner) != IDOK) return;
        // The dialog's record is added to the list only if the data took it, so a refused type
        // gets no row.
        if (data.addObjectType(dialog.Type().get())) list_.Add(dialog.Type());
        list_.Sort();
    }
    void RemoveSelected(PolicySheetData& data)
    {
        // Types are removed by name, whereas groups go by their id and servers by the whole
        // record.
        ubraconsole::RemoveSelected(list_, [&](const Held<ObjectTypeInfoT>& t) { return data.removeObjectType(t.Name()); });
    }

private:
    RecordList<Held<ObjectTypeInfoT>> list_;
};

// ---- The sheet ----

class PolicyGeneralPage : public PolicyPage {
public:
    explicit PolicyGeneralPage(PolicySheetData* data) : PolicyPage(IDD_POLICY_GENERAL, data) {}

private:
    BOOL OnInitDialog() override
    {
        // Every page here calls this before it reads the data, as a property sheet creates a page
        // only when it is first shown, and so no page can count on another having done it.
        Data().unmarshal();
        SetItemText(IDC_NAME, Data().EditedName());
        SetItemText(IDC_DESCRIPTION, Data().EditedDescription());
        // The default policy keeps its name and description; its other pages are not restricted
        // here.
        if (Data().isDefaultPolicy()) {
            Enable(IDC_NAME, false);
            Enable(IDC_DESCRIPTION, false);
        }
        return TRUE;
    }
    LRESULT OnApply() override
    {
        // An empty name is accepted here.
        Data().SetEdited(ItemText(IDC_NAME, kTextLimit), ItemText(IDC_DESCRIPTION, kTextLimit));
        // Applies the edits of all four pages, as the other three only change the shared data. The
        // views are refreshed only after a successful apply, and a failure of either step keeps
        // the sheet open on this page.
        if (FAILED(Data().apply()) || FAILED(Data().RefreshViews(Data().Owner(), CCT_RESULT))) {
            TellString(IDS_CANNOT_APPLY);
            return PSNRET_INVALID_NOCHANGEPAGE;
        }
        return PSNRET_NOERROR;
    }
};

class PolicyGroupsPage : public PolicyPage {
public:
    explicit PolicyGroupsPage(PolicySheetData* data) : PolicyPage(IDD_POLICY_GROUPS, data) {}

private:
    BOOL OnInitDialog() override
    {
        Data().unmarshal();
        groups_.Attach(Item(IDC_GROUP_LIST), Data(), true);
        return TRUE;
    }
    void OnCommand(int id, UINT code) override
    {
        // Lists and edits send their notifications through the same message, so anything but a
        // click is dropped before the ids are compared.
        if (code != BN_CLICKED) return;
        if (id == IDC_ADD_GROUP) groups_.Add(Data(), Window());
        if (id == IDC_REMOVE_GROUP) groups_.RemoveSelected(Data());
    }

    GroupsList groups_;
};

class PolicyServersPage : public PolicyPage {
public:
    explicit PolicyServersPage(PolicySheetData* data) : PolicyPage(IDD_POLICY_SERVERS, data) {}

private:
    BOOL OnInitDialog() override
    {
        Data().unmarshal();
        servers_.Attach(Item(IDC_SERVER_LIST), Data(), true);
        return TRUE;
    }
    void OnCommand(int id, UINT code) override
    {
        if (code != BN_CLICKED) return;
        if (id == IDC_ADD_SERVER) servers_.Add(Data(), Window());
        if (id == IDC_REMOVE_SERVER) servers_.RemoveSelected(Data());
        // Editing exists only for servers; the groups and types pages offer just adding and
        // removing.
        if (id == IDC_PROPERTIES) servers_.EditSelected(Data(), Window());
    }

    ServersList servers_;
};

class PolicyTypesPage : public PolicyPage {
public:
    explicit PolicyTypesPage(PolicySheetData* data) : PolicyPage(IDD_POLICY_TYPES, data) {}

private:
    BOOL OnInitDialog() override
    {
        Data().unmarshal();
        types_.Attach(Item(IDC_TYPE_LIST), Data(), true);
        return TRUE;
    }
    void OnCommand(int id, UINT code) override
    {
        if (code != BN_CLICKED) return;
        if (id == IDC_ADD_TYPE) types_.Add(Data(), Window());
        if (id == IDC_REMOVE_TYPE) types_.RemoveSelected(Data());
    }

    TypesList types_;
};

// ---- The wizard ----

class PolicyWizardGroupsPage : public PolicyPage {
public:
    // The wizard's version of the groups page: the list starts empty and there is only an Add
    // button.
    explicit PolicyWizardGroupsPage(PolicySheetData* data) : PolicyPage(IDD_POLICY_WIZARD_GROUPS, data) {}

private:
    BOOL OnInitDialog() override
    {
        Data().unmarshal();
        groups_.Attach(Item(IDC_GROUP_LIST), Data(), false);
        return TRUE;
    }
    LRESULT OnSetActive() override
    {
        // The buttons belong to the wizard's frame, which all pages share, so each page sets them
        // whenever it becomes active. Coming back from the last page, this turns Finish into Next
        // again.
        SetWizardButtons(PSWIZB_BACK | PSWIZB_NEXT);
        return 0;
    }
    void OnCommand(int id, UINT code) override
    {
        if (id == IDC_ADD_GROUP && code == BN_CLICKED) groups_.Add(Data(), Window());
    }

    GroupsList groups_;
};

// Differs from the sheet's servers page in starting empty and in having neither Remove nor
// Properties.
class PolicyWizardServersPage : public PolicyPage {
public:
    explicit PolicyWizardServersPage(PolicySheetData* data) : PolicyPage(IDD_POLICY_WIZARD_SERVERS, data) {}

private:
    BOOL OnInitDialog() override
    {
        Data().unmarshal();
        servers_.Attach(Item(IDC_SERVER_LIST), Data(), false);
        return TRUE;
    }
    LRESULT OnSetActive() override
    {
        SetWizardButtons(PSWIZB_BACK | PSWIZB_NEXT);
        return 0;
    }
    void OnCommand(int id, UINT code) override
    {
        if (id == IDC_ADD_SERVER && code == BN_CLICKED) servers_.Add(Data(), Window());
    }

    ServersList servers_;
};

// The last page of the wizard, and so the one whose Finish creates the policy from what all the
// pages have put into the shared data.
class PolicyWizardTypesPage : public PolicyPage {
public:
    explicit PolicyWizardTypesPage(PolicySheetData* data) : PolicyPage(IDD_POLICY_WIZARD_TYPES, data) {}

private:
    BOOL OnInitDialog() override
    {
        Data().unmarshal();
        types_.Attach(Item(IDC_TYPE_LIST), Data(), false);
        return TRUE;
    }
    LRESULT OnSetActive() override
    {
        // Finish takes the place of Next, as no page follows.
        SetWizardButtons(PSWIZB_BACK | PSWIZB_FINISH);
        return 0;
    }
    void OnCommand(int id, UINT code) override
    {
        if (id == IDC_ADD_TYPE && code == BN_CLICKED) types_.Add(Data(), Window());
    }
    // The wizard closes whatever the outcome.
    LRESULT OnWizardFinish() override
    {
        // On failure the user gets a message built from the error code. On success the views are
        // refreshed for a scope item, because the wizard's owner is the policies node; the sheet's
        // owner is a single policy, hence CCT_RESULT there.
        const HRESULT hr = Data().apply();
        if (FAILED(hr))
            Tell(messageWithError(hr, IDS_CANNOT_CREATE_POLICY));
        else
            Data().RefreshViews(Data().Owner(), CCT_SCOPE);
        return 0;
    }

    TypesList types_;
};

}  // namespace

// Adds the wizard's pages in the order of the table: name, groups, servers, types. The types page
// has to stay last because it alone shows Finish and applies the data.
HRESULT AddPolicyWizardPages(LPPROPERTYSHEETCALLBACK callback, PolicySheetData* data)
{
    struct Page {
        // A plain function pointer, which lambdas without captures convert to. A page is thus
        // created only when its turn comes, and a failure leaves the later ones unmade.
        ConsolePage* (*make)(PolicySheetData*);
        UINT subtitle;
    };
    const Page pages[] = {
        {[](PolicySheetData* d) -> ConsolePage* {
             return new WizardNamePage<PolicySheetData>(IDD_POLICY_WIZARD_NAME, d, IDS_ENTER_POLICY_NAME, kTextLimit);
         },
         IDS_POLICY_WIZARD_NAME_SUBTITLE},
        {[](PolicySheetData* d) -> ConsolePage* { return new PolicyWizardGroupsPage(d); },
         IDS_POLICY_WIZARD_GROUPS_SUBTITLE},
        {[](PolicySheetData* d) -> ConsolePage* { return new PolicyWizardServersPage(d); },
         IDS_POLICY_WIZARD_SERVERS_SUBTITLE},
        {[](PolicySheetData* d) -> ConsolePage* { return new PolicyWizardTypesPage(d); },
         IDS_POLICY_WIZARD_TYPES_SUBTITLE},
    };
    for (const Page& page : pages) {
        const HRESULT hr = AddSheetPage(callback, page.make(data), IDS_POLICY_WIZARD_TITLE, page.subtitle);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// Adds General first, which makes it the page a sheet opens on by default. That matters because it
// carries the apply for the whole sheet, and only pages that have been created are told to apply.
HRESULT AddPolicySheetPages(LPPROPERTYSHEETCALLBACK callback, PolicySheetData* data)
{
    ConsolePage* (*const makers[])(PolicySheetData*) = {
        [](PolicySheetData* d) -> ConsolePage* { return new PolicyGeneralPage(d); },
        [](PolicySheetData* d) -> ConsolePage* { return new PolicyGroupsPage(d); },
        [](PolicySheetData* d) -> ConsolePage* { return new PolicyServersPage(d); },
        [](PolicySheetData* d) -> ConsolePage* { return new PolicyTypesPage(d); },
    };
    for (const auto make : makers) {
        const HRESULT hr = AddSheetPage(callback, make(data));
        // The first failure ends the loop and is returned; pages added before it are not taken
        // back here.
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

}  // namespace ubraconsole
