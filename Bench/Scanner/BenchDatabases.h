// The two databases the scanner benchmark runs under, written as the engine's
// database files (NAME.KIND.avc): the one-line EICAR database, under which
// the system's own cost per scan shows, and a synthetic one with body and
// hash signatures, whose scan speed on random data is that of a real engine's
// databases.
#pragma once

#include <string>

namespace scannerbench {

struct DatabaseT {
    std::string name;    // "eicar" or "synthetic"
    std::string folder;  // the databases folder
    unsigned bodySignatures = 0;
    unsigned hashSignatures = 0;
    unsigned long long bytes = 0;  // of its files
};

// The name under which every database detects the EICAR test file.
constexpr const char* kEicarName = "Test.EICAR";

DatabaseT WriteEicarDatabase(const std::string& folder);
// `bodies` random byte patterns and `hashes` MD5 signatures of random files
// (sizes spread over the corpus's), and the EICAR line; the same for a seed.
DatabaseT WriteSyntheticDatabase(const std::string& folder, unsigned bodies, unsigned hashes, unsigned seed);

}  // namespace scannerbench
