// The object-type table: each signature, and the near misses that must not
// pass for it.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "Protocol/Protocol/ObjectTypeDetector.h"

namespace {

// A literal given without a length ends at its first NUL, so "MZ\x90\x00" holds three bytes and
// "MSCF\0\0\0\0" four.
struct Case {
    std::string bytes;
    ObjectTypeT type;
};

// Prints only the size, since the bytes may be unprintable.
void PrintTo(const Case& c, std::ostream* os) { *os << c.bytes.size() << " bytes"; }

class ObjectTypes : public ::testing::TestWithParam<Case> {};

TEST_P(ObjectTypes, FirstMatchingSignatureNamesTheType)
{
    const std::string& bytes = GetParam().bytes;
    EXPECT_EQ(ObjectTypeDetector().type(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<ULONG>(bytes.size())),
              GetParam().type);
}

// Near misses differ in case, in one byte or in length: GIF87a, "rar!" and a JPEG start with E1 in
// place of E0 all give otypeNone. "Exif" is a separate literal because its E would otherwise
// continue the hex escape.
INSTANTIATE_TEST_SUITE_P(
    Table, ObjectTypes,
    ::testing::Values(Case{"GIF89a\x01\x00", otypeGif}, Case{"GIF89a", otypeGif}, Case{"GIF87a\x01\x00", otypeNone},
                      Case{"GIF89", otypeNone}, Case{"gif89a", otypeNone}, Case{"BM", otypeBmp},
                      Case{"BMxyz", otypeBmp}, Case{"B", otypeNone}, Case{"\xFF\xD8\xFF\xE0" "JFIF", otypeJpeg},
                      Case{"\xFF\xD8\xFF\xE1" "Exif", otypeNone}, Case{"\xFF\xD8\xFF", otypeNone},
                      Case{"\x89PNG\r\n", otypePng}, Case{"\x89PN", otypeNone}, Case{"%PDF-1.7", otypePdf},
                      Case{"%PD", otypeNone}, Case{"MZ\x90\x00", otypeExecutable},
                      Case{"\xD0\xCF\x11\xE0", otypeOffice}, Case{"PK\x03\x04", otypeZip}, Case{"Rar!\x1A", otypeRar},
                      Case{"rar!", otypeNone}, Case{"MSCF\0\0\0\0", otypeCab}, Case{"MSC", otypeNone},
                      Case{"hello world", otypeNone}, Case{std::string("\0\0\0\0\0\0", 6), otypeNone},
                      Case{"", otypeNone}),
    [](const ::testing::TestParamInfo<Case>& info) {
        // The index keeps names unique where rows begin alike; the PNG row becomes Case11_xPNGxx.
        std::string name = "Case" + std::to_string(info.index) + "_";
        // Read as unsigned char because isalnum is undefined for negative values.
        for (unsigned char c : info.param.bytes.substr(0, 6)) name += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : "x";
        return name;
    });

TEST(ObjectTypeDetector, NoDataIsNone)
{
    // A full GIF signature, so only the length of 0 can lead to otypeNone.
    const BYTE gif[] = {'G', 'I', 'F', '8', '9', 'a'};
    EXPECT_EQ(ObjectTypeDetector().type(nullptr, 6), otypeNone);
    EXPECT_EQ(ObjectTypeDetector().type(gif, 0), otypeNone);
}

}  // namespace
