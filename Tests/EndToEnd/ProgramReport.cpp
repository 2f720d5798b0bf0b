/*
 * Builds one report line in memory: the constructor writes the step, the chained calls append to
 * it, and nothing reaches standard output until Print. Numbers, ids, texts and result codes all
 * end in Field, so its treatment of blanks holds for each kind of value.
 */
#include "ProgramReport.h"

#include <cstdio>

#include "Platform/Base/Guid.h"
#include "Platform/Base/Strings.h"

namespace endtoend {

std::string HexCode(HRESULT hr)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(hr));
    return text;
}

ProgramReport::ProgramReport(const std::string& step) : line_("e2e " + step) {}

ProgramReport& ProgramReport::Hr(HRESULT hr) { return Field("hr", HexCode(hr)); }

ProgramReport& ProgramReport::Field(const std::string& key, const std::string& value)
{
    // A blank would split the value for the reader; none of ours has one, but
    // a value from a server might.
    std::string clean = value;
    // Each blank becomes one underscore, so "not found" is written as not_found. The key and the
    // step are appended as given and must hold no blanks themselves.
    for (char& c : clean) {
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t') c = '_';
    }
    line_ += " " + key + "=" + clean;
    return *this;
}

ProgramReport& ProgramReport::Number(const std::string& key, long long value)
{
    return Field(key, std::to_string(value));
}

ProgramReport& ProgramReport::Id(const std::string& key, const GUID& id) { return Field(key, platform::GuidToAnsi(id)); }

ProgramReport& ProgramReport::Text(const std::string& key, std::u16string_view text)
{
    return Field(key, platform::Narrow(text));
}

ProgramReport& ProgramReport::Took(const CallTimer& timer) { return Number("ms", timer.Milliseconds()); }

void ProgramReport::Print()
{
    std::printf("%s\n", line_.c_str());
    std::fflush(stdout);
}

}  // namespace endtoend
