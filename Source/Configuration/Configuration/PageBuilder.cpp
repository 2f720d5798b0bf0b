/*
 * Escapes values for HTML and puts them into a UTF-16 template whose own text is narrowed piece by
 * piece. FillTemplate inserts values exactly as given, so the caller has to run HtmlEscape on text
 * that may hold markup.
 */
#include "Configuration/Configuration/PageBuilder.h"

#include <utility>

namespace configclient {

std::string HtmlEscape(std::string_view value)
{
    std::string escaped;
    escaped.reserve(value.size());
    // A single pass over the input, so the ampersand of an inserted entity is not escaped again:
    // a<b becomes a&lt;b.
    for (char c : value) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        case '\'': escaped += "&#39;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

std::string FillTemplate(std::u16string_view pageTemplate, std::u16string_view first, std::string_view firstValue,
                         std::u16string_view second, std::string_view secondValue)
{
    const size_t a = pageTemplate.find(first);
    const size_t b = pageTemplate.find(second);
    if (a == std::u16string_view::npos || b == std::u16string_view::npos) return platform::Narrow(pageTemplate);
    // Two placeholders that share characters cannot both be replaced.
    const bool apart = a < b ? a + first.size() <= b : b + second.size() <= a;
    if (!apart) return platform::Narrow(pageTemplate);

    struct Slot {
        size_t at;
        size_t length;
        std::string_view value;
    };
    Slot ordered[2] = {{a, first.size(), firstValue}, {b, second.size(), secondValue}};
    // Sorted by position, so the template may name its placeholders in either order.
    if (b < a) std::swap(ordered[0], ordered[1]);
    std::string page;
    size_t from = 0;
    // Both positions were found before anything was inserted, so a value that itself contains
    // placeholder text is not expanded.
    for (const Slot& slot : ordered) {
        page += platform::Narrow(pageTemplate.substr(from, slot.at - from));
        page += slot.value;
        from = slot.at + slot.length;
    }
    page += platform::Narrow(pageTemplate.substr(from));
    return page;
}

}  // namespace configclient
