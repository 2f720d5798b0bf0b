/*
 * Checks a holder that opens a file once and shares the handle with its copies until the last one
 * goes. The tests follow the handle through ShareCount and through the process's count of live
 * handles, compared with the number taken in SetUp. The sharing cases open the same file a second
 * time to see what the holder's kind permits.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Common/SharedFileHandle.h"
#include "Platform/Windows.h"
#include "TestRoot.h"

namespace {

using testsupport::PlatformTest;

class SharedFileHandleTest : public PlatformTest {
protected:
    void SetUp() override
    {
        path_ = platform::Widen(root_ / "data.bin");
        testsupport::WriteFile(root_ / "data.bin", "contents");
        // Taken after the file is written, so later differences come from the holders alone.
        before_ = platform::LiveHandleCount();
    }

    // Rewinds first, because holders share one handle and with it one file position: a second read
    // would otherwise start at the end. The buffer is ample for the eight bytes of the test file.
    std::string ReadAll(HANDLE file)
    {
        char buffer[64] = {};
        DWORD read = 0;
        SetFilePointer(file, 0, nullptr, FILE_BEGIN);
        if (!ReadFile(file, buffer, sizeof buffer, &read, nullptr)) return "<read failed>";
        return std::string(buffer, read);
    }

    std::u16string path_;
    size_t before_ = 0;
};

TEST_F(SharedFileHandleTest, OpenResults)
{
    CSharedFileHandle missing(platform::Widen(root_ / "missing.bin").c_str(), CSharedFileHandle::kShareRead);
    EXPECT_EQ(missing.Open(), CSharedFileHandle::kFailed);
    EXPECT_FALSE(missing.IsOpen());
    // An empty path has its own result, apart from the failure to open a missing file.
    CSharedFileHandle empty(u"", CSharedFileHandle::kShareRead);
    EXPECT_EQ(empty.Open(), CSharedFileHandle::kNoPath);
    EXPECT_FALSE(empty.IsOpen());
    EXPECT_EQ(platform::LiveHandleCount(), before_);
}

TEST_F(SharedFileHandleTest, SecondOpenOpensNothingAndDestroyCloses)
{
    {
        // The inner scope destroys the holder before the last count is taken.
        CSharedFileHandle holder(path_.c_str(), CSharedFileHandle::kShareRead);
        ASSERT_EQ(holder.Open(), CSharedFileHandle::kOpened);
        HANDLE first = holder.Handle();
        EXPECT_EQ(ReadAll(first), "contents");
        // Opening again still answers kOpened but keeps the handle and the share count; a second
        // handle would leave one unclosed.
        EXPECT_EQ(holder.Open(), CSharedFileHandle::kOpened);
        EXPECT_EQ(holder.Handle(), first);
        EXPECT_EQ(CSharedFileHandle::ShareCount(first), 1u);
        EXPECT_EQ(platform::LiveHandleCount(), before_ + 1);
    }
    EXPECT_EQ(platform::LiveHandleCount(), before_);
}

TEST_F(SharedFileHandleTest, TwoHoldersShareOneHandleUntilTheLastGoes)
{
    // Held by pointers so that each holder can be destroyed at a chosen moment.
    auto first = std::make_unique<CSharedFileHandle>(path_.c_str(), CSharedFileHandle::kShareRead);
    ASSERT_EQ(first->Open(), CSharedFileHandle::kOpened);
    HANDLE handle = first->Handle();
    // The copy is open at once, without a call to Open, and raises the count to 2.
    auto second = std::make_unique<CSharedFileHandle>(*first);
    EXPECT_TRUE(second->IsOpen());
    EXPECT_EQ(second->Handle(), handle);
    EXPECT_EQ(CSharedFileHandle::ShareCount(handle), 2u);

    first.reset();
    EXPECT_TRUE(second->IsOpen());
    EXPECT_EQ(ReadAll(handle), "contents");
    EXPECT_EQ(platform::LiveHandleCount(), before_ + 1);

    second.reset();
    // Once the last holder is gone the handle is no longer counted, so the answer is 0.
    EXPECT_EQ(CSharedFileHandle::ShareCount(handle), 0u);
    EXPECT_EQ(platform::LiveHandleCount(), before_);
}

// The kind of a holder decides what other opens of the file may do meanwhile.
struct SharingCase {
    DWORD kind;
    DWORD otherAccess;
    bool otherMayOpen;
};

void PrintTo(const SharingCase& c, std::ostream* out)
{
    *out << "kind " << c.kind << (c.otherAccess == GENERIC_READ ? " then read" : " then write");
}

class SharingTest : public SharedFileHandleTest, public ::testing::WithParamInterface<SharingCase> {};

TEST_P(SharingTest, KindSetsTheSharing)
{
    const SharingCase& c = GetParam();
    CSharedFileHandle holder(path_.c_str(), c.kind);
    ASSERT_EQ(holder.Open(), CSharedFileHandle::kOpened);
    // This open shares both reading and writing, so a refusal can only come from the holder's
    // sharing.
    HANDLE other = CreateFileW(path_.c_str(), c.otherAccess, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Read straight away, before another call can replace it.
    DWORD error = GetLastError();
    EXPECT_EQ(other != INVALID_HANDLE_VALUE, c.otherMayOpen);
    if (other != INVALID_HANDLE_VALUE) {
        CloseHandle(other);
    } else {
        EXPECT_EQ(error, ERROR_SHARING_VIOLATION);
    }
}

// Each kind admits only its own access: kShareWrite lets a writer in but refuses a reader, and
// kShareRead does the reverse. The plain number 7 lets a reader in as well.
INSTANTIATE_TEST_SUITE_P(Kinds, SharingTest,
                         ::testing::Values(SharingCase{CSharedFileHandle::kShareNone, GENERIC_READ, false},
                                           SharingCase{CSharedFileHandle::kShareWrite, GENERIC_READ, false},
                                           SharingCase{CSharedFileHandle::kShareWrite, GENERIC_WRITE, true},
                                           SharingCase{CSharedFileHandle::kShareRead, GENERIC_READ, true},
                                           SharingCase{CSharedFileHandle::kShareRead, GENERIC_WRITE, false},
                                           SharingCase{7, GENERIC_READ, true}));

}  // namespace
