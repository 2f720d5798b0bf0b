// The registry's file: a text that a person can read, and that keeps every
// value exactly (its type and its bytes). One key a line in brackets, with its
// id and last write time; below it one value a line:
//
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Classes\AppID] id=17 written=2024-05-01T10:11:12.1234567Z
//   "" = REG_SZ "Ubrasvc"
//   "Registry status" = REG_DWORD 0x00000001
//   "Counter" = REG_MULTI_SZ "1" "1847" "2" "System"
//   "Blob" = REG_BINARY hex:01,02,ab
//
// Data that the short forms cannot carry exactly (a string without its
// terminator, a DWORD of 3 bytes, an unknown type) is written as hex.
#pragma once

#include <string>
#include <string_view>

#include "Platform/Registry/RegistryTree.h"

namespace platform::registry {

class RegistryText {
public:
    static std::string Write(const RegistryTree& tree);
    // False with a line number and reason in `problem` when the text is damaged.
    static bool Read(std::string_view text, RegistryTree& tree, std::string& problem);
};

}  // namespace platform::registry
