// Page 106 of the product's sheet: the managed server, the console module's
// version and the state of the anti-virus databases, refreshed each time
// the page is selected.
#pragma once

#include "SettingsPages.h"

namespace ubraconsole {

class GeneralPage : public SettingsPage {
public:
    explicit GeneralPage(MainNode* node);

protected:
    BOOL OnInitDialog() override;
    LRESULT OnSetActive() override;

private:
    void ShowBasesInfo();
};

// The product version of the module's own version resource, "%d.%d.%d.%d";
// empty when the module has none.
std::u16string ModuleProductVersion();

}  // namespace ubraconsole
