// Page 107 of the product's sheet: the FTP setting of the business rules
// (how many kilobytes the server receives before the first data go to the
// client).
#pragma once

#include "SettingsPages.h"

namespace ubraconsole {

class FtpPage : public SettingsPage {
public:
    explicit FtpPage(MainNode* node);

protected:
    BOOL OnInitDialog() override;
    void OnCommand(int id, UINT code) override;
    void OnTimer(UINT_PTR id) override;
    LRESULT OnApply() override;

private:
    void Fill();
    void Clamp();
    void Defaults();
    bool Store();
};

}  // namespace ubraconsole
