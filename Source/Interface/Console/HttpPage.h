// Page 108 of the product's sheet: the HTTP settings of the business rules
// (trickle delay, keep-alive interval, percent held back, and the templates
// of the error and infected pages).
#pragma once

#include "SettingsPages.h"

namespace ubraconsole {

class HttpPage : public SettingsPage {
public:
    explicit HttpPage(MainNode* node);

protected:
    BOOL OnInitDialog() override;
    void OnCommand(int id, UINT code) override;
    void OnTimer(UINT_PTR id) override;
    LRESULT OnApply() override;

private:
    // Reads the settings (or their defaults) into the controls; false when
    // the subset could not be had, and the controls are disabled.
    bool Fill(bool defaults);
    void Clamp();
    bool Store();
};

}  // namespace ubraconsole
