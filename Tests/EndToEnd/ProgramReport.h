// What the end-to-end programs tell their test: one line per step on standard
// output, "e2e STEP key=value ...", values without blanks. The test reads only
// lines that start with "e2e ", so debugger output mixed in does no harm.
#pragma once

#include <chrono>
#include <string>

#include "Platform/Windows.h"

namespace endtoend {

// The milliseconds since it was made: how long a call took.
class CallTimer {
public:
    long long Milliseconds() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_)
            .count();
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

class ProgramReport {
public:
    explicit ProgramReport(const std::string& step);
    ProgramReport& Hr(HRESULT hr);
    ProgramReport& Field(const std::string& key, const std::string& value);
    ProgramReport& Number(const std::string& key, long long value);
    ProgramReport& Id(const std::string& key, const GUID& id);
    ProgramReport& Text(const std::string& key, std::u16string_view text);  // as UTF-8
    ProgramReport& Took(const CallTimer& timer);                           // ms=N
    // Writes the line and flushes it, so that a test waiting for it sees it at once.
    void Print();

private:
    std::string line_;
};

// 8 hex digits, upper case, as the codes are written everywhere else.
std::string HexCode(HRESULT hr);

}  // namespace endtoend
