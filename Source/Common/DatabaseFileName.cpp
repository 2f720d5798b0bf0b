/*
 * Compares the end of a name with a fixed list of extensions, folding only ASCII letters, so the
 * locale plays no part.
 */
#include "Common/DatabaseFileName.h"

namespace {

constexpr std::u16string_view kDatabaseExtensions[] = {u".set", u".vnd", u".avc", u".lst",
                                                       u".dt",  u".xml", u".vnb", u".dif"};

char16_t LowerAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool EndsWithNoCase(std::u16string_view text, std::u16string_view suffix)
{
    // Needs a text at least as long as the suffix; otherwise the subtraction wraps and substr
    // throws.
    const std::u16string_view end = text.substr(text.size() - suffix.size());
    for (size_t i = 0; i < suffix.size(); ++i) {
        if (LowerAscii(end[i]) != LowerAscii(suffix[i])) return false;
    }
    return true;
}

}  // namespace

bool IsDatabaseFileName(std::u16string_view name)
{
    for (std::u16string_view extension : kDatabaseExtensions) {
        if (name.size() < extension.size()) return false;
        // The name "x.dt" fails four comparisons and matches at the fifth entry.
        if (EndsWithNoCase(name, extension)) return true;
    }
    return false;
}
