// What the benchmarks share: their options ("--name value" pairs and
// --help), checked as they are read, the median of timed rounds, and a
// thread's CPU time.
#pragma once

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Platform/Tools/CommandLine.h"

namespace bench {

// An unsigned decimal number from `low` to `high`, and nothing before or
// after it: the system's one reading of a number on a command line.
inline bool ParseNumber(const std::string& text, unsigned low, unsigned high, unsigned* value)
{
    return platform::ParseUnsigned(text, uint32_t{low}, uint32_t{high}, value);
}

// Such numbers, comma separated; at least one.
inline bool ParseNumbers(const std::string& text, unsigned low, unsigned high, std::vector<unsigned>* values)
{
    values->clear();
    for (size_t start = 0; start <= text.size();) {
        const size_t comma = std::min(text.find(',', start), text.size());
        unsigned value = 0;
        if (!ParseNumber(text.substr(start, comma - start), low, high, &value)) return false;
        values->push_back(value);
        start = comma + 1;
    }
    return !values->empty();
}

enum class Taken { yes, unknown, bad };

// Reads the arguments: `take(name, value)` answers for each "--name value"
// pair. Answers -1 when the benchmark is to run; 0 after printing `usage`
// for --help or -h; 2 after a message and `usage` on standard error when an
// option is unknown, has no value or a bad one.
template <class Take>
int ReadOptions(int argc, char** argv, const char* program, void (*usage)(FILE*), Take take)
{
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--help" || name == "-h") {
            usage(stdout);
            return 0;
        }
        std::string problem;
        if (i + 1 >= argc) {
            problem = name + " needs a value";
        } else {
            const std::string value = argv[++i];
            const Taken taken = take(name, value);
            if (taken == Taken::unknown) problem = "unknown option " + name;
            if (taken == Taken::bad) problem = "bad value for " + name + ": " + value;
        }
        if (!problem.empty()) {
            std::fprintf(stderr, "%s: %s\n", program, problem.c_str());
            usage(stderr);
            return 2;
        }
    }
    return -1;
}

// The CPU time the calling thread has used, in seconds. On a machine shared
// with other work a thread may wait for a core; its rate per CPU second shows
// the code's own speed, its rate per wall second what it got.
inline double ThreadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

inline double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    if (n == 0) return 0;
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace bench
