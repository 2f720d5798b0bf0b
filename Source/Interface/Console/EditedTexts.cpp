/*
 * Keeps the edited texts beside a baseline and compares the two for each text separately;
 * Committed moves the baseline up to the edited texts.
 */
#include "EditedTexts.h"

namespace ubraconsole {

void EditedTexts::Open(std::u16string_view name, std::u16string_view description)
{
    openedName_ = name_ = std::u16string(name);
    openedDescription_ = description_ = std::u16string(description);
}

void EditedTexts::Edit(std::u16string name, std::u16string description)
{
    name_ = std::move(name);
    description_ = std::move(description);
}

std::pair<std::u16string, std::u16string> EditedTexts::Over(std::u16string_view storedName,
                                                            std::u16string_view storedDescription) const
{
    // A name opened as A and edited to B is stored as B even if the store now holds C; left at A,
    // it yields C.
    return {name_ != openedName_ ? name_ : std::u16string(storedName),
            description_ != openedDescription_ ? description_ : std::u16string(storedDescription)};
}

void EditedTexts::Committed()
{
    openedName_ = name_;
    openedDescription_ = description_;
}

}  // namespace ubraconsole
