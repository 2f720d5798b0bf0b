/*
 * Writes signature files as lines of text and returns their folder, signature counts and size on
 * disk. Both databases begin with the same EICAR line, so a test file has a signature under
 * either. The synthetic one adds random patterns and hashes from one seeded generator, bodies
 * first, so changing the number of bodies changes the hashes too.
 */
#include "BenchDatabases.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <random>

#include "BenchCorpus.h"
#include "TestDatabases.h"

namespace scannerbench {

namespace {

std::string EicarLine()
{
    // The body of the test string, as the tests' own database has it.
    return std::string(kEicarName) + ":0:*:" + enginetest::Hex("EICAR-STANDARD-ANTIVIRUS-TEST-FILE") + "\n";
}

unsigned long long SizeOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<unsigned long long>(st.st_size) : 0;
}

void AppendHex(std::string& line, std::mt19937_64& random, size_t bytes)
{
    static const char* digits = "0123456789abcdef";
    for (size_t i = 0; i < bytes; ++i) {
        const unsigned byte = static_cast<unsigned>(random() & 0xFF);
        // High half first: 0xA7 becomes "a7".
        line += digits[byte >> 4];
        line += digits[byte & 15];
    }
}

}  // namespace

DatabaseT WriteEicarDatabase(const std::string& folder)
{
    ::mkdir(folder.c_str(), 0700);
    DatabaseT database{"eicar", folder, 1, 0, 0};
    const std::string path = folder + "/eicar.ndb.avc";
    std::ofstream(path, std::ios::binary) << EicarLine();
    database.bytes = SizeOf(path);
    return database;
}

DatabaseT WriteSyntheticDatabase(const std::string& folder, unsigned bodies, unsigned hashes, unsigned seed)
{
    ::mkdir(folder.c_str(), 0700);
    // The extra signature is the EICAR line: 1000 bodies count as 1001.
    DatabaseT database{"synthetic", folder, bodies + 1, hashes, 0};
    std::mt19937_64 random(seed);
    const std::string bodyPath = folder + "/bench.ndb.avc";
    {
        // The enclosing block closes this stream, so its buffer reaches the file before SizeOf
        // looks at it.
        std::ofstream out(bodyPath, std::ios::binary);
        out << EicarLine();
        std::string line;
        for (unsigned i = 0; i < bodies; ++i) {
            // Patterns of 16 to 48 bytes anywhere in any file, as most body
            // signatures of a real database are.
            line = "Bench.Body." + std::to_string(i) + ":0:*:";
            // The remainder is 0 to 32, hence 16 to 48 bytes; this length is drawn before the
            // pattern itself.
            AppendHex(line, random, 16 + random() % 33);
            out << line << '\n';
        }
    }
    const std::string hashPath = folder + "/bench.hdb.avc";
    if (hashes > 0) {
        std::ofstream out(hashPath, std::ios::binary);
        std::string line;
        for (unsigned i = 0; i < hashes; ++i) {
            line.clear();
            // 16 bytes give the 32 hex digits of an MD5.
            AppendHex(line, random, 16);
            line += ":" + std::to_string(RandomObjectSize(random)) + ":Bench.Hash." + std::to_string(i) + "\n";
            out << line;
        }
    }
    database.bytes = SizeOf(bodyPath) + (hashes > 0 ? SizeOf(hashPath) : 0);
    return database;
}

}  // namespace scannerbench
