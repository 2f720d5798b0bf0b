/*
 * Checks how a log becomes a numbered backup. The parameterised cases compare names only, while
 * the fixture cases rotate real files under root_ and look at which backup holds which text.
 */
#include <gtest/gtest.h>

#include <string>

#include "Common/LogRotator.h"
#include "TestRoot.h"

namespace {

struct BackupCase {
    const char16_t* log;
    int index;
    const char16_t* backup;
};

void PrintTo(const BackupCase& c, std::ostream* out) { *out << platform::Narrow(c.log) << " " << c.index; }

class BackupNameTest : public ::testing::TestWithParam<BackupCase> {};

TEST_P(BackupNameTest, NumberGoesBeforeTheFirstDotOfTheFileName)
{
    EXPECT_EQ(CLogRotator::BackupName(GetParam().log, GetParam().index), GetParam().backup);
}

// The number goes before the first dot after the last separator: index 5 gives
// ubrasvc_kernel5.log.log, and the dot in ubra.1 is passed over. A negative index counts as 0, so
// -4 gives updater0.log.
INSTANTIATE_TEST_SUITE_P(
    Names, BackupNameTest,
    ::testing::Values(BackupCase{u"C:\\A\\ubrasvc_kernel.log.log", 0, u"C:\\A\\ubrasvc_kernel0.log.log"},
                      BackupCase{u"updater.log", 9, u"updater9.log"},
                      BackupCase{u"updater.log", -4, u"updater0.log"},
                      BackupCase{u"C:\\logs.d\\ubrabr", 3, u"C:\\logs.d\\ubrabr3"},
                      BackupCase{u"/opt/ubra.1/bin/ubrasvc_kernel.log.log", 5,
                                 u"/opt/ubra.1/bin/ubrasvc_kernel5.log.log"},
                      BackupCase{u"noext", 1, u"noext1"}));

class LogRotatorTest : public testsupport::PlatformTest {};

TEST_F(LogRotatorTest, NamesComeFromTheFirstLogRotated)
{
    testsupport::WriteFile(root_ / "a.log", "first");
    CLogRotator rotator;
    EXPECT_TRUE(rotator.Rotate(platform::Widen(root_ / "a.log")));
    EXPECT_EQ(testsupport::ReadFile(root_ / "a0.log"), "first");
    testsupport::WriteFile(root_ / "b.log", "second");
    // The backup names still come from a.log, so b.log lands in a0.log and the text that was there
    // moves up to a1.log.
    EXPECT_TRUE(rotator.Rotate(platform::Widen(root_ / "b.log")));
    EXPECT_EQ(testsupport::ReadFile(root_ / "a0.log"), "second");
    EXPECT_EQ(testsupport::ReadFile(root_ / "a1.log"), "first");
    EXPECT_FALSE(testsupport::FileExists(root_ / "b0.log"));
    ASSERT_EQ(rotator.Names().size(), 10u);
}

TEST_F(LogRotatorTest, MissingLogIsNotRenamed)
{
    CLogRotator rotator;
    EXPECT_FALSE(rotator.Rotate(platform::Widen(root_ / "none.log")));
}

}  // namespace
