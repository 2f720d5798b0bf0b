/*
 * Parses the whole output once, in the constructor, into a map from step to fields; the lookups
 * afterwards only read that map.
 */
#include "StepLines.h"

#include <sstream>

namespace endtoend {

StepLines::StepLines(const std::string& output)
{
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("e2e ", 0) != 0) continue;
        std::istringstream words(line.substr(4));
        std::string step, word;
        words >> step;
        // Makes the entry even when no field follows, so Has is true for a bare step. A step
        // reported twice shares one entry, where the later value of a key wins.
        auto& fields = steps_[step];
        while (words >> word) {
            const size_t equals = word.find('=');
            if (equals != std::string::npos) fields[word.substr(0, equals)] = word.substr(equals + 1);
        }
    }
}

std::string StepLines::operator()(const std::string& step, const std::string& key) const
{
    const auto found = steps_.find(step);
    if (found == steps_.end()) return "<no step>";
    const auto value = found->second.find(key);
    return value == found->second.end() ? "<no key>" : value->second;
}

long long StepLines::Number(const std::string& step, const std::string& key) const
{
    const std::string text = (*this)(step, key);
    try {
        size_t used = 0;
        const long long value = std::stoll(text, &used);
        // A number must fill the whole text: "12ab" uses 2 of 4 characters and gives -1.
        return used == text.size() ? value : -1;
    } catch (const std::exception&) {
        return -1;
    }
}

}  // namespace endtoend
