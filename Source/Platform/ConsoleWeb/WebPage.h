// The documents of the console's web page (Page/ in the source tree, built in).
#pragma once

#include <string_view>
#include <vector>

namespace platform::consoleweb {

struct PageFile {
    std::string_view name;  // "index.html", "console.js", ...
    std::string_view text;
};

const std::vector<PageFile>& PageFiles();

}  // namespace platform::consoleweb
