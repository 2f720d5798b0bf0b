/*
 * Fills a folder with files to scan and reports their ids, paths, total bytes and infected count.
 * One seeded generator supplies sizes, contents and ids in turn, so adding or reordering a draw
 * changes everything after it. The id and the path at one index belong to the same file.
 */
#include "BenchCorpus.h"

#include <cmath>
#include <fstream>

#include "Platform/Base/Guid.h"
#include "TestDatabases.h"

namespace scannerbench {

size_t RandomObjectSize(std::mt19937_64& random)
{
    constexpr double kSmallest = 512, kLargest = 1 << 20;
    std::uniform_real_distribution<double> exponent(std::log(kSmallest), std::log(kLargest));
    // Half the sizes fall below about 23 KB, the geometric mean of the two bounds.
    return static_cast<size_t>(std::exp(exponent(random)));
}

CorpusT WriteCorpus(const std::string& storeFolder, unsigned count, unsigned seed)
{
    CorpusT corpus;
    std::mt19937_64 random(seed);
    const std::string eicar = enginetest::EicarText();
    std::string content;
    for (unsigned i = 0; i < count; ++i) {
        // At least as long as the test string, or the unsigned subtraction that centres it below
        // would wrap.
        content.resize(std::max(RandomObjectSize(random), eicar.size()));
        for (size_t at = 0; at < content.size(); at += 8) {
            const unsigned long long word = random();
            for (size_t b = 0; b < 8 && at + b < content.size(); ++b) content[at + b] = static_cast<char>(word >> (8 * b));
        }
        if (i % 10 == 0) {
            content.replace((content.size() - eicar.size()) / 2, eicar.size(), eicar);
            ++corpus.infected;
        }
        GUID id{};
        for (size_t b = 0; b < sizeof id; ++b) reinterpret_cast<unsigned char*>(&id)[b] = static_cast<unsigned char>(random());
        const std::string path = storeFolder + "/" + platform::GuidToAnsi(id);
        std::ofstream(path, std::ios::binary) << content;
        corpus.objects.push_back(id);
        corpus.paths.push_back(path);
        corpus.bytes += content.size();
    }
    return corpus;
}

}  // namespace scannerbench
