/*
 * Checks the binary answer that the library builds for a performance query. The fixture registers
 * and opens the library, a test passes a query string to Collect, and the helpers copy the header,
 * definitions and values out of the shared buffer. Offsets build on each other: definitions follow
 * the header, and the counter block starts where the header says the definitions end. The helpers
 * are meaningful only after a Collect that returned data.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "CounterLibraryFixture.h"

namespace {

using namespace countertest;

// Mirrors the answer byte for byte and takes 64 bytes: twelve 4-byte fields come to 48, which
// already aligns the two 8-byte ones, so there is no padding. Reordering or resizing fields breaks
// every read.
struct ObjectHeader {
    uint32_t totalByteLength, definitionLength, headerLength, objectNameTitleIndex, objectNameTitle,
        objectHelpTitleIndex, objectHelpTitle, detailLevel, numCounters;
    int32_t defaultCounter, numInstances;
    uint32_t codePage;
    int64_t perfTime, perfFreq;
};
// Ten 4-byte fields, 40 bytes in all, which is the stride DefinitionAt uses.
struct Definition {
    uint32_t byteLength, nameIndex, namePtr, helpIndex, helpPtr;
    int32_t defaultScale;
    uint32_t detailLevel, counterType, counterSize, counterOffset;
};

// Registered counters: object at 1848/1849 on the seeded name registry.
class PerfCollect : public testsupport::PlatformTest {
protected:
    // The order matters: Register extends the seeded names, and Open is refused until a
    // registration exists.
    void SetUp() override
    {
        SeedPerformanceNames();
        ASSERT_EQ(library_.Register(), S_OK);
        ASSERT_EQ(library_.Open(), 0u);
    }

    ObjectHeader Header() const
    {
        ObjectHeader header;
        std::memcpy(&header, buffer_.data(), sizeof(header));
        return header;
    }
    // Counts from zero in the order of the answer, so in a full answer row 12 is at index 11.
    Definition DefinitionAt(size_t i) const
    {
        Definition definition;
        std::memcpy(&definition, buffer_.data() + 64 + 40 * i, sizeof(definition));
        return definition;
    }
    template <class T>
    T ValueAt(const ObjectHeader& header, uint32_t offset) const
    {
        // Offsets count from the start of the counter block, whose first four bytes hold its own
        // length; offset 0 therefore reads that length.
        T value;
        std::memcpy(&value, buffer_.data() + header.definitionLength + offset, sizeof(T));
        return value;
    }

    CounterLibrary library_;
    // The filler byte makes untouched memory recognisable, which the short-buffer test relies on.
    std::vector<BYTE> buffer_ = std::vector<BYTE>(4096, 0xEE);
};

TEST_F(PerfCollect, GlobalAnswersAllTwentyOneCountersInOneKilobyte)
{
    ASSERT_EQ(library_.SetCounter(13, 77), S_OK);
    // Both 32-bit halves are non-zero, so a value cut to either half would not compare equal.
    ASSERT_EQ(library_.SetCounter64(1, 0x100000002ull), S_OK);
    ASSERT_EQ(library_.SetScale(3, -2), S_OK);
    DWORD size = static_cast<DWORD>(buffer_.size());
    DWORD objects = 0;
    ASSERT_EQ(library_.Collect(u"Global", buffer_, size, objects), 0u);
    EXPECT_EQ(size, 1024u);
    EXPECT_EQ(objects, 1u);
    const ObjectHeader header = Header();
    EXPECT_EQ(header.totalByteLength, 1024u);
    EXPECT_EQ(header.definitionLength, 64u + 840u);
    EXPECT_EQ(header.numCounters, 21u);
    EXPECT_EQ(header.objectNameTitleIndex, 1848u);
    EXPECT_EQ(header.objectHelpTitleIndex, 1849u);
    EXPECT_EQ(header.detailLevel, 100u);
    EXPECT_EQ(header.numInstances, -1);
    // The header and 21 definitions take 64 + 840 = 904 bytes, and 904 + 120 gives the 1024
    // reported.
    EXPECT_EQ(ValueAt<uint32_t>(header, 0), 120u);  // the counter block, raised by the alignment

    const Definition slot3 = DefinitionAt(2);
    EXPECT_EQ(slot3.defaultScale, -2);
    const Definition row12 = DefinitionAt(11);  // slot 13
    EXPECT_EQ(row12.nameIndex, 1848u + 24);
    EXPECT_EQ(ValueAt<uint32_t>(header, row12.counterOffset), 77u);
    // Rows 20 and 21 publish the same 64-bit slot as a total and as a rate.
    const Definition total = DefinitionAt(19);
    const Definition rate = DefinitionAt(20);
    EXPECT_EQ(total.counterType, 0x00010100u);
    EXPECT_EQ(rate.counterType, 0x10410500u);
    EXPECT_EQ(total.counterSize, 8u);
    EXPECT_EQ(ValueAt<uint64_t>(header, total.counterOffset), 0x100000002ull);
    EXPECT_EQ(ValueAt<uint64_t>(header, rate.counterOffset), 0x100000002ull);
    EXPECT_EQ(rate.counterOffset, total.counterOffset + 8);
}

// Index 1872 is 24 above the object, and at two per row that is row 12. The content needs 64 + 40
// + 4 + 4 = 112 bytes, but the answer is raised to 128, so the block length reads 24.
TEST_F(PerfCollect, OneCounterIndexSelectsItsRow)
{
    DWORD size = static_cast<DWORD>(buffer_.size());
    DWORD objects = 0;
    ASSERT_EQ(library_.Collect(u"1872", buffer_, size, objects), 0u);  // FirstCounter + 24: row 12
    EXPECT_EQ(size, 128u);
    const ObjectHeader header = Header();
    EXPECT_EQ(header.numCounters, 1u);
    const Definition definition = DefinitionAt(0);
    EXPECT_EQ(definition.nameIndex, 1872u);
    EXPECT_EQ(definition.helpIndex, 1873u);
    EXPECT_EQ(definition.counterOffset, 4u);
    EXPECT_EQ(ValueAt<uint32_t>(header, 0), 128u - 64 - 40);
}

// Leading spaces are skipped. 1872 adds one row, then the object index adds all 21, repeating row
// 12, for 22 in total. The trailing 1850 adds nothing more, or the count would be 23.
TEST_F(PerfCollect, ObjectIndexAfterAnotherAppendsAll)
{
    DWORD size = static_cast<DWORD>(buffer_.size());
    DWORD objects = 0;
    ASSERT_EQ(library_.Collect(u"  1872 1848 1850", buffer_, size, objects), 0u);
    EXPECT_EQ(Header().numCounters, 22u);
    EXPECT_EQ(DefinitionAt(0).nameIndex, 1872u);
    EXPECT_EQ(DefinitionAt(1).nameIndex, 1850u);
}

TEST_F(PerfCollect, QueriesThatSelectNothing)
{
    for (const char16_t* query : {u"Costly", u"Foreign 1 2", u"9999", u""}) {
        DWORD size = static_cast<DWORD>(buffer_.size());
        // Starts at a non-zero number so that the zero expected below must have been written by
        // the call. Selecting nothing counts as success.
        DWORD objects = 5;
        EXPECT_EQ(library_.Collect(query, buffer_, size, objects), 0u);
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(objects, 0u);
    }
}

TEST_F(PerfCollect, ShortBufferIsLeftUntouched)
{
    // One byte less than the 1024 a full answer needs. The call must fail before writing anything,
    // and still clear both size and objects.
    DWORD size = 1023;
    DWORD objects = 5;
    EXPECT_EQ(library_.Collect(u"Global", buffer_, size, objects), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(objects, 0u);
    for (BYTE b : buffer_) ASSERT_EQ(b, 0xEE);
}

// Has no set-up of its own, so the library starts without any registration.
class PerfOpen : public testsupport::PlatformTest {};

TEST_F(PerfOpen, RefusedUnlessRegistered)
{
    CounterLibrary library;
    EXPECT_NE(library.Open(), 0u);  // no key at all
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kPerformanceKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The key now exists, but its status is not the 1 that a registration writes, so Open must
    // still refuse.
    const DWORD status = 5;
    RegSetValueExW(key, u"Registry status", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&status), 4);
    RegCloseKey(key);
    EXPECT_EQ(library.Open(), static_cast<DWORD>(E_FAIL));
}

}  // namespace
