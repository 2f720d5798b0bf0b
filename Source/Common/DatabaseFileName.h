// Which files of a databases folder are the anti-virus databases: the rule
// that the service's database swap and the updater share.
#pragma once

#include <string_view>

// The name of a database file, by the extensions the updater knows (".set",
// ".vnd", ".avc", ".lst", ".dt", ".xml", ".vnb", ".dif", without regard to
// case), tried in that order; a name shorter than the extension under test
// ends the test, so names of fewer than four characters never count.
bool IsDatabaseFileName(std::u16string_view name);
