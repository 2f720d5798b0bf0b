// The last part of a FindFirstFileW pattern: '*' any run of characters, '?'
// one character, letters without regard to case, and the old rules that
// "*.*" is everything and that "name.*" also finds "name".
#pragma once

#include <string>
#include <string_view>

namespace platform {

class WildcardPattern {
public:
    explicit WildcardPattern(std::u16string_view pattern);
    bool matches(std::u16string_view name) const;
    static bool HasWildcards(std::u16string_view pattern);

private:
    static bool Glob(std::u16string_view pattern, std::u16string_view name);
    std::u16string pattern_;
};

}  // namespace platform
