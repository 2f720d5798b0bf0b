// Share modes between opens of one file: in this process, against a second
// process, and for deletes, moves and delete-on-close.
#include <gtest/gtest.h>

#include "FilesTestSupport.h"

namespace {

using namespace filestest;

// Checks when two opens of one file admit or refuse each other, and what a refusal or a close does
// to the file. A table drives pairs of opens inside this process, and the tests after it use a
// second process, deletes, moves and delete-on-close. Scoped handles end an open's shares with its
// block; the tests that time the deletion itself close raw handles by hand instead.
constexpr DWORD R = GENERIC_READ;
constexpr DWORD Wr = GENERIC_WRITE;
constexpr DWORD RW = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD SR = FILE_SHARE_READ;
constexpr DWORD SW = FILE_SHARE_WRITE;
constexpr DWORD SD = FILE_SHARE_DELETE;

// Two opens agree when each one's access lies within the other's sharing, so both directions
// count. With Wr/SR first and R/SR second, the read is shared by the first, but the second does
// not share the write already held, so it is refused.
struct ShareCase {
    const char* name;
    DWORD firstAccess, firstShare, firstFlags;
    DWORD secondAccess, secondShare, secondFlags;
    bool allowed;
};

// An access of 0 takes no part in the check, whatever the other open shares.
// FILE_FLAG_DELETE_ON_CLOSE counts as delete access: after a first open with SR | SW the flagged
// open fails, and with SD added it passes.
const ShareCase kShareCases[] = {
    {"readers sharing read", R, SR, 0, R, SR, 0, true},
    {"writer after reader that shares read only", R, SR, 0, Wr, SR | SW, 0, false},
    {"writer after reader that shares write", R, SR | SW, 0, Wr, SR | SW, 0, true},
    {"reader after writer sharing read", Wr, SR, 0, R, SR | SW, 0, true},
    {"reader that will not share the first writer", Wr, SR, 0, R, SR, 0, false},
    {"second writer against share read", Wr, SR, 0, Wr, SR | SW, 0, false},
    {"reader after an exclusive reader", R, 0, 0, R, SR | SW, 0, false},
    {"reader refusing write after reader", R, SR | SW, 0, R, SR, 0, true},
    {"reader refusing read after reader", R, SR | SW, 0, R, SW, 0, false},
    // The second refuses read and delete but shares the write the first holds.
    {"reader sharing write alone after a writer", Wr, SR | SW, 0, R, SW, 0, true},
    {"writer after a reader that refuses read and delete", R, SW, 0, Wr, SR | SW, 0, true},
    {"read-write against read-write sharing all", RW, SR | SW | SD, 0, RW, SR | SW | SD, 0, true},
    {"attribute-only open ignores an exclusive open", RW, 0, 0, 0, 0, 0, true},
    {"exclusive open after an attribute-only open", 0, 0, 0, RW, 0, 0, true},
    {"delete-on-close after reader without delete sharing", R, SR | SW, 0, RW, SR | SW | SD, FILE_FLAG_DELETE_ON_CLOSE, false},
    {"delete-on-close after reader sharing delete", R, SR | SW | SD, 0, RW, SR | SW | SD, FILE_FLAG_DELETE_ON_CLOSE, true},
    {"reader without delete sharing after delete-on-close", RW, SR | SD, FILE_FLAG_DELETE_ON_CLOSE, R, SR | SW, 0, false},
    {"temporary-file form lets a reader in", RW, SR | SD, FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OVERLAPPED, R,
     SR | SW | SD, 0, true},
    {"temporary-file form refuses a writer", RW, SR | SD, FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OVERLAPPED, Wr,
     SR | SW | SD, 0, false},
};

class ShareModes : public testsupport::PlatformTest {
protected:
    // Initialised right after the base class is constructed, so root_ must have its value by then
    // and not only from SetUp.
    std::string file_ = root_ / "shared.dat";
};

TEST_F(ShareModes, SecondOpenAgainstTheFirst)
{
    for (const auto& c : kShareCases) {
        SCOPED_TRACE(c.name);
        // OPEN_ALWAYS, because a delete-on-close row leaves no file behind for the next one.
        ScopedHandle first(Open(file_, c.firstAccess, c.firstShare, OPEN_ALWAYS, c.firstFlags));
        ASSERT_TRUE(first.valid()) << GetLastError();
        // Clears what earlier opens left, so that the error checked below can only come from the
        // second open.
        SetLastError(0);
        ScopedHandle second(Open(file_, c.secondAccess, c.secondShare, OPEN_EXISTING, c.secondFlags));
        EXPECT_EQ(second.valid(), c.allowed);
        if (!c.allowed) {
            EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        }
        // Both handles must go before the next open, which shares nothing and would be refused by
        // either.
        second.reset();
        first.reset();
        // Closing every handle lifts every refusal.
        ScopedHandle after(Open(file_, RW, 0, OPEN_ALWAYS));
        EXPECT_TRUE(after.valid()) << GetLastError();
    }
}

TEST_F(ShareModes, RefusedOpenLeavesTheFileAlone)
{
    testsupport::WriteFile(file_, "keep me");
    ScopedHandle reader(Open(file_, R, SR, OPEN_EXISTING));
    ASSERT_TRUE(reader.valid());
    // Both dispositions would empty the file, so the sharing check has to come before any
    // truncation.
    for (const DWORD disposition : {CREATE_ALWAYS, TRUNCATE_EXISTING}) {
        ScopedHandle writer(Open(file_, Wr, SR | SW, disposition));
        EXPECT_FALSE(writer.valid());
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    }
    EXPECT_EQ(testsupport::ReadFile(file_), "keep me");
}

TEST_F(ShareModes, HolderInAnotherProcess)
{
    HolderProcess holder(file_, Wr, SR);
    // The holder reports only after its open, so waiting here makes sure its shares are in force
    // before the opens below.
    ASSERT_EQ(holder.ready(), 0);
    {
        ScopedHandle reader(Open(file_, R, SR | SW, OPEN_EXISTING));
        EXPECT_TRUE(reader.valid()) << GetLastError();
        ScopedHandle writer(Open(file_, Wr, SR | SW, OPEN_EXISTING));
        EXPECT_FALSE(writer.valid());
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        // The reader above asks for read only, which this open shares; the refusal comes from the
        // holder's write access, which SR leaves out.
        ScopedHandle narrowReader(Open(file_, R, SR, OPEN_EXISTING));
        EXPECT_FALSE(narrowReader.valid());
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        EXPECT_FALSE(DeleteFileW(W(file_).c_str()));
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    }
    // The holder's end releases its share modes with it.
    EXPECT_EQ(holder.end(), 0);
    // Sharing nothing, this open succeeds only if the holder's handle went with its process, which
    // never closes it itself.
    ScopedHandle writer(Open(file_, Wr, 0, OPEN_EXISTING));
    EXPECT_TRUE(writer.valid()) << GetLastError();
}

TEST_F(ShareModes, ThisProcessRefusesTheOther)
{
    ScopedHandle exclusive(Open(file_, R, 0, OPEN_ALWAYS));
    ASSERT_TRUE(exclusive.valid());
    // The other process shares everything, so only the zero sharing held here can refuse it.
    HolderProcess holder(file_, R, SR | SW | SD);
    EXPECT_EQ(holder.ready(), static_cast<long>(ERROR_SHARING_VIOLATION));
}

TEST_F(ShareModes, DeleteAndMoveNeedDeleteSharing)
{
    const std::string moved = root_ / "moved.dat";
    {
        ScopedHandle open(Open(file_, R, SR | SW, OPEN_ALWAYS));
        EXPECT_FALSE(DeleteFileW(W(file_).c_str()));
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        // A move needs delete access to the file just as a delete does.
        EXPECT_FALSE(MoveFileW(W(file_).c_str(), W(moved).c_str()));
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    }
    {
        // OPEN_EXISTING also shows that the refused delete and move left the file under its old
        // name.
        ScopedHandle open(Open(file_, R, SR | SW | SD, OPEN_EXISTING));
        EXPECT_TRUE(MoveFileW(W(file_).c_str(), W(moved).c_str())) << GetLastError();
        EXPECT_TRUE(DeleteFileW(W(moved).c_str())) << GetLastError();
    }
    // Checked after the block, once the last handle to the deleted file is closed.
    EXPECT_FALSE(testsupport::FileExists(moved));
}

TEST_F(ShareModes, DeleteOnCloseRemovesTheFileWithTheLastHandle)
{
    HANDLE file = Open(file_, RW, SR | SD, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE | FILE_ATTRIBUTE_TEMPORARY);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // The duplicate refers to the same open, so closing the first handle is not yet the last
    // close.
    HANDLE duplicate = platform::DuplicateObjectHandle(file);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, "FAKE", 4, &written, nullptr));
    ASSERT_TRUE(CloseHandle(file));
    EXPECT_TRUE(testsupport::FileExists(file_)) << "a second handle still holds it";
    ASSERT_TRUE(CloseHandle(duplicate));
    EXPECT_FALSE(testsupport::FileExists(file_));
}

TEST_F(ShareModes, DeleteOnCloseSparesAFileThatReplacedIt)
{
    HANDLE file = Open(file_, RW, SR | SW | SD, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // Frees the name while the handle stays open, so the write below creates a different file at
    // the same path.
    ASSERT_TRUE(DeleteFileW(W(file_).c_str()));
    testsupport::WriteFile(file_, "newcomer");
    // The pending deletion belongs to the file that was opened; going by path here would remove
    // the newcomer.
    CloseHandle(file);
    EXPECT_EQ(testsupport::ReadFile(file_), "newcomer");
}

TEST_F(ShareModes, DeleteOnCloseWhenTheProcessEnds)
{
    // The holder exits without closing its handle, so the deletion has to follow from the end of
    // the process.
    HolderProcess holder(file_, RW, SR | SD, FILE_FLAG_DELETE_ON_CLOSE);
    ASSERT_EQ(holder.ready(), 0);
    EXPECT_TRUE(testsupport::FileExists(file_));
    EXPECT_EQ(holder.end(), 0);
    EXPECT_FALSE(testsupport::FileExists(file_));
}

}  // namespace
