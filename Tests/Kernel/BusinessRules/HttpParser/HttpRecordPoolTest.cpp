// The parser's pool of record memory: what lives at the same time never
// overlaps, whatever the sizes, the order of giving back and the releases in
// between, and what is given back is handed out again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "Kernel/BusinessRules/HttpParser/HttpRecordPool.h"

namespace {

struct Piece {
    void* at;
    size_t size;
    size_t alignment;
    unsigned char mark;
};

struct PoolCase {
    const char* name;
    std::vector<size_t> sizes;  // taken in turn
    size_t alignment;
    size_t live;  // pieces held at most before the oldest is given back
};

std::vector<PoolCase> Cases()
{
    return {
        {"OneClass", {488}, alignof(std::max_align_t), 200},
        {"RecordAndBodySizes", {488, 96, 512, 96}, alignof(std::max_align_t), 300},
        {"SmallestAndEdgesOfClasses", {1, 64, 65, 128, 1023, 1024}, alignof(std::max_align_t), 100},
        {"LargerThanAnyClass", {1025, 20000, 488}, alignof(std::max_align_t), 20},
        {"StricterAlignment", {64, 488}, 256, 20},
    };
}

void PrintTo(const PoolCase& c, std::ostream* os) { *os << c.name; }

class RecordPool : public ::testing::TestWithParam<PoolCase> {};

TEST_P(RecordPool, LivePiecesNeverOverlapAndKeepTheirBytes)
{
    const PoolCase& c = GetParam();
    HttpRecordPool pool;
    std::mt19937 random(7);
    std::vector<Piece> live;
    unsigned char mark = 0;
    auto check = [&](const Piece& p) {
        const auto* bytes = static_cast<const unsigned char*>(p.at);
        EXPECT_TRUE(std::all_of(bytes, bytes + p.size, [&](unsigned char b) { return b == p.mark; }));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p.at) % p.alignment, 0u);
    };
    auto giveBack = [&](size_t index) {
        check(live[index]);
        pool.deallocate(live[index].at, live[index].size, live[index].alignment);
        live.erase(live.begin() + static_cast<long>(index));
    };
    for (int round = 0; round < 3; ++round) {
        for (size_t i = 0; i < 4 * c.live; ++i) {
            const size_t size = c.sizes[i % c.sizes.size()];
            Piece p{pool.allocate(size, c.alignment), size, c.alignment, ++mark};
            std::memset(p.at, p.mark, p.size);
            live.push_back(p);
            // Mostly the oldest first, as a connection lets go of its
            // messages, sometimes any.
            if (live.size() > c.live) giveBack(random() % 4 == 0 ? random() % live.size() : 0);
        }
        for (const Piece& p : live) check(p);
        while (!live.empty()) giveBack(random() % live.size());
        // Given back, the memory serves again without more blocks.
        const size_t held = pool.held();
        for (size_t i = 0; i < c.live; ++i) {
            const size_t size = c.sizes[i % c.sizes.size()];
            live.push_back({pool.allocate(size, c.alignment), size, c.alignment, ++mark});
            std::memset(live.back().at, live.back().mark, size);
        }
        EXPECT_EQ(pool.held(), held);
        while (!live.empty()) giveBack(live.size() - 1);
        if (round == 1) {
            pool.release();
            EXPECT_EQ(pool.held(), 0u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordPool, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
