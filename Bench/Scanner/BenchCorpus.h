// The objects the scanner benchmark scans: files of random bytes of sizes
// spread from 512 bytes to 1 MiB, every tenth with the EICAR test file in its
// middle, named by GUID in the object store's folder as the store names them.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "Platform/Base/Types.h"

namespace scannerbench {

struct CorpusT {
    std::vector<GUID> objects;
    std::vector<std::string> paths;
    unsigned long long bytes = 0;
    unsigned infected = 0;  // files that carry the test string
};

// Sizes spread evenly over their logarithm: many small objects, some large.
size_t RandomObjectSize(std::mt19937_64& random);

CorpusT WriteCorpus(const std::string& storeFolder, unsigned count, unsigned seed);

}  // namespace scannerbench
