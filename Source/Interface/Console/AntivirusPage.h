// Page 110 of the product's sheet: the folders, engine instances, queue size
// and scan options of the scanner and the object store. Applying it also
// points the updater's backup and temporary folders into the databases
// folder and has the running scanner re-read its scan options.
#pragma once

#include "SettingsPages.h"

namespace ubraconsole {

class AntivirusPage : public SettingsPage {
public:
    explicit AntivirusPage(MainNode* node);

protected:
    BOOL OnInitDialog() override;
    void OnCommand(int id, UINT code) override;
    void OnTimer(UINT_PTR id) override;
    LRESULT OnApply() override;

private:
    void Fill();
    void Defaults();
    void ShowScannerSettings(IScanMgrCfg* cfg);
    void Clamp();
    bool Store();
    void EnableAll(bool enable);
};

// The updater's folders inside the databases folder `bases`: one trailing
// backslash and then one trailing slash dropped, then "\bak" or "\tmp".
std::u16string UpdaterFolderIn(std::u16string bases, std::u16string_view leaf);

}  // namespace ubraconsole
