// The address part of the client and trusted-server dialogs: radio buttons,
// each with the controls that give its value (IP-address controls, or the
// domain edit); the checked one's controls are enabled, the others' disabled.
#pragma once

#include <array>
#include <vector>

#include "Platform/Windows.h"

namespace ubraconsole {

struct AddressChoice {
    int radio;
    std::array<int, 2> controls;  // 0: none
};

class AddressChoices {
public:
    explicit AddressChoices(std::vector<AddressChoice> choices) : choices_(std::move(choices)) {}

    // Checks `radio` (clearing the others) and enables its controls only.
    void Choose(HWND dialog, int radio) const;
    // The checked radio button; 0 when none.
    int Checked(HWND dialog) const;
    bool IsChoice(int id) const;
    // A click on `id`: when it is one of the radio buttons and now checked,
    // it becomes the only choice (the template's texts between the buttons
    // end their radio groups). True when `id` is a choice.
    bool Click(HWND dialog, int id) const;

private:
    void EnableFor(HWND dialog, int radio) const;

    std::vector<AddressChoice> choices_;
};

// An IP-address control: its address, first octet most significant; false
// when the control is blank (all four fields empty). Empty fields of a
// partly filled control read as 0.
bool ReadAddress(HWND dialog, int id, LONG* address);
void ShowAddress(HWND dialog, int id, LONG address);
// The addresses of control `first` and, unless `second` is 0, of `second`,
// in that order; false at the first blank one.
bool ReadAddresses(HWND dialog, int first, int second, LONG* address1, LONG* address2);

}  // namespace ubraconsole
