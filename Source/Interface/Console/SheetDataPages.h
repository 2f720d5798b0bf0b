// What the pages of the group and policy sheets have in common: each holds a
// counted reference to its sheet's data; the first page of each wizard asks
// for the name and the description.
#pragma once

#include <string>

#include "ConsoleDialog.h"
#include "ConsoleResources.h"
#include "SheetData.h"

namespace ubraconsole {

template <class Shared>
class SheetDataPage : public ConsolePage {
protected:
    SheetDataPage(UINT templateId, Shared* data) : ConsolePage(templateId), data_(data) {}
    Shared& Data() const { return *data_.get(); }

private:
    SheetDataPtr<Shared> data_;
};

// A wizard's first page: it takes the sheet's interfaces to its thread, and
// Next goes on only with a name (`missingName` says so otherwise); both texts
// are read up to `limit` characters.
template <class Shared>
class WizardNamePage : public SheetDataPage<Shared> {
public:
    WizardNamePage(UINT templateId, Shared* data, UINT missingName, int limit)
        : SheetDataPage<Shared>(templateId, data), missingName_(missingName), limit_(limit)
    {
    }

private:
    BOOL OnInitDialog() override
    {
        this->Data().unmarshal();
        return TRUE;
    }
    LRESULT OnSetActive() override
    {
        this->SetWizardButtons(PSWIZB_NEXT);
        return 0;
    }
    LRESULT OnWizardNext() override
    {
        std::u16string name = this->ItemText(IDC_NAME, limit_);
        if (name.empty()) {
            this->TellString(missingName_);
            return -1;
        }
        this->Data().SetEdited(std::move(name), this->ItemText(IDC_DESCRIPTION, limit_));
        return 0;
    }

    UINT missingName_;
    int limit_;
};

}  // namespace ubraconsole
