// Fills the page templates of the HTTP rules and the web filter. Values put
// into a page are HTML-escaped (&, <, >, ", '), so that an address or a
// virus name cannot add markup or script to the page; the template itself is
// taken as it stands.
#pragma once

#include <string>
#include <string_view>

#include "Platform/Windows.h"

namespace configclient {

std::string HtmlEscape(std::string_view value);

// Replaces the first `first` and the first `second` of the template by their
// values (taken as they are given) and narrows the rest with the ANSI code
// page. Unless both placeholders are present, apart from each other, the
// whole template is narrowed unchanged.
std::string FillTemplate(std::u16string_view pageTemplate, std::u16string_view first, std::string_view firstValue,
                         std::u16string_view second, std::string_view secondValue);

}  // namespace configclient
