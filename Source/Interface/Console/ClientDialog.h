// The client dialog: the name of a client and its address, one address, a
// subnet or a range. It edits a copy of one client's record (its description
// reset to the empty text).
#pragma once

#include "AddressChoices.h"
#include "ConsoleDialog.h"
#include "SubsetRecords.h"

namespace ubraconsole {

class ClientDialog : public ModalDialog {
public:
    // `client` all zero for a new client.
    explicit ClientDialog(const ClientInfoT& client);

    // The record as the dialog left it (after OK).
    const Held<ClientInfoT>& Client() const { return client_; }

private:
    BOOL OnInitDialog() override;
    void OnCommand(int id, UINT code) override;
    void OnOk();

    Held<ClientInfoT> client_;
    AddressChoices choices_;
};

}  // namespace ubraconsole
