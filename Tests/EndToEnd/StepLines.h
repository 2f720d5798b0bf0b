// The steps that a program of the tests reported, read from its output: the
// lines "e2e STEP key=value ...", by step.
#pragma once

#include <map>
#include <string>

namespace endtoend {

class StepLines {
public:
    explicit StepLines(const std::string& output);

    bool Has(const std::string& step) const { return steps_.count(step) != 0; }
    // The value, or "<no step>" / "<no key>", so that a comparison shows what is missing.
    std::string operator()(const std::string& step, const std::string& key) const;
    // The value as a number; -1 when it is missing or no number.
    long long Number(const std::string& step, const std::string& key) const;

private:
    std::map<std::string, std::map<std::string, std::string>> steps_;
};

}  // namespace endtoend
