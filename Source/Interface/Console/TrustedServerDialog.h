// A trusted server: its display name and a domain name, one address, a
// subnet or a range. It works on a copy of the caller's record; fields the
// chosen type does not use keep their values.
#pragma once

#include "AddressChoices.h"
#include "ConsoleDialog.h"
#include "SubsetRecords.h"

namespace ubraconsole {

class TrustedServerDialog : public ModalDialog {
public:
    explicit TrustedServerDialog(const ServerInfoT& server);
    // The record as OK left it.
    const Held<ServerInfoT>& Server() const { return server_; }

private:
    BOOL OnInitDialog() override;
    void OnCommand(int id, UINT code) override;
    void OnOk();

    Held<ServerInfoT> server_;
    AddressChoices choices_;
};

}  // namespace ubraconsole
