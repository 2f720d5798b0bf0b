/*
 * Tests file names against one wildcard pattern. The constructor upper-cases the pattern once and
 * matches() upper-cases each name, so that Glob can compare characters directly. Where the plain
 * match fails, matches() tries the old dot rules by running Glob again on a shortened pattern.
 */
#include "Platform/Files/WildcardPattern.h"

#include "Platform/Base/Strings.h"

namespace platform {

WildcardPattern::WildcardPattern(std::u16string_view pattern) : pattern_(WideUpper(pattern)) {}

bool WildcardPattern::HasWildcards(std::u16string_view pattern)
{
    return pattern.find_first_of(u"*?") != std::u16string_view::npos;
}

bool WildcardPattern::Glob(std::u16string_view pattern, std::u16string_view name)
{
    // Iterative match with one back-track point for the last '*'.
    size_t p = 0;
    size_t n = 0;
    size_t starPattern = std::u16string_view::npos;
    size_t starName = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == u'*') {
            starPattern = p++;
            starName = n;
        } else if (starPattern != std::u16string_view::npos) {
            // On a mismatch the last '*' takes one more character and matching resumes behind it.
            // With "A*BC" on "ABBC", '*' first takes nothing and 'C' fails on the second 'B'; then
            // '*' takes the first 'B' and "BC" fits the rest.
            p = starPattern + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*') ++p;
    return p == pattern.size();
}

bool WildcardPattern::matches(std::u16string_view rawName) const
{
    const std::u16string name = WideUpper(rawName);
    if (pattern_ == u"*.*") return true;
    if (Glob(pattern_, name)) return true;
    const std::u16string_view pattern(pattern_);
    // "name.*" also finds a name without an extension.
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == u".*" &&
        name.find(u'.') == std::u16string::npos) {
        // "README.*" is tried here as "README", so it finds the bare name.
        return Glob(pattern.substr(0, pattern.size() - 2), name);
    }
    // "*." finds the names without an extension.
    if (pattern.size() >= 2 && pattern.back() == u'.' && pattern != u".." && name.find(u'.') == std::u16string::npos) {
        // "*." becomes "*"; the name was already checked to have no dot.
        return Glob(pattern.substr(0, pattern.size() - 1), name);
    }
    return false;
}

}  // namespace platform
