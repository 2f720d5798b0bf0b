// Reader of message files (layout in MessageFile.h) and the language order in
// which FormatMessageW looks a message up. Internal to the platform.
#pragma once

#include <string>
#include <vector>

#include "Platform/Base/Types.h"

namespace platform {

// The languages tried, in order, for a requested language id. The default
// order (id 0) is neutral, then this machine's language, then any language
// the message has; the user's and the system's default ids name this
// machine's language; any other id names only itself.
class LanguageOrder {
public:
    explicit LanguageOrder(DWORD requested);
    const std::vector<WORD>& languages() const { return languages_; }
    bool anyLanguage() const { return anyLanguage_; }
    bool Accepts(WORD language) const;

private:
    std::vector<WORD> languages_;
    bool anyLanguage_ = false;
};

// A message table over borrowed bytes (a data file's mapping). Every entry's
// text is checked to lie inside the bytes before anything is read.
class MessageTable {
public:
    enum class State { Valid, NotAMessageFile, Damaged };

    MessageTable(const void* data, size_t size);
    State state() const { return state_; }
    // ERROR_SUCCESS with the text, ERROR_MR_MID_NOT_FOUND when the id has no
    // text, ERROR_RESOURCE_LANG_NOT_FOUND when it has none in those languages.
    DWORD Find(DWORD messageId, const LanguageOrder& order, std::u16string* text) const;

private:
    struct Entry {
        DWORD id;
        WORD language;
        DWORD offset;
        DWORD length;
    };
    std::u16string TextOf(const Entry& entry) const;

    const unsigned char* data_;
    size_t size_;
    State state_ = State::NotAMessageFile;
    std::vector<Entry> entries_;
};

}  // namespace platform
