// What one pass over the corpus gave: its time and its verdicts.
#pragma once

#include <string>

namespace scannerbench {

struct RoundT {
    double seconds = 0;
    unsigned clean = 0;
    unsigned infected = 0;
    unsigned other = 0;  // errors, not scanned, damaged

    bool SameVerdicts(const RoundT& other_) const
    {
        return clean == other_.clean && infected == other_.infected && other == other_.other;
    }
    std::string Verdicts() const
    {
        return std::to_string(clean) + " clean, " + std::to_string(infected) + " infected, " + std::to_string(other) +
               " other";
    }
};

}  // namespace scannerbench
