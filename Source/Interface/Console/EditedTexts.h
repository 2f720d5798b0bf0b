// The name and description a sheet edits, with the texts it opened with, so
// that an apply writes back only what this sheet changed: another console
// may have changed the other text in the meantime, and that change stays.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace ubraconsole {

class EditedTexts {
public:
    // The texts as the sheet found them; the edited texts start as these.
    void Open(std::u16string_view name, std::u16string_view description);
    void Edit(std::u16string name, std::u16string description);

    const std::u16string& Name() const { return name_; }
    const std::u16string& Description() const { return description_; }
    bool Changed() const { return name_ != openedName_ || description_ != openedDescription_; }
    // The texts to store over those stored now: each text this sheet did not
    // change keeps its stored value.
    std::pair<std::u16string, std::u16string> Over(std::u16string_view storedName,
                                                   std::u16string_view storedDescription) const;
    // After a commit the edited texts are what the sheet last stored.
    void Committed();

private:
    std::u16string openedName_;
    std::u16string openedDescription_;
    std::u16string name_;
    std::u16string description_;
};

}  // namespace ubraconsole
