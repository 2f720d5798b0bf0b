// Opening with each disposition, reading and writing, the file pointer and
// size, and overlapped I/O with its completion packet.
#include <gtest/gtest.h>

#include "FilesTestSupport.h"

namespace {

using namespace filestest;

class FileIo : public testsupport::PlatformTest {
protected:
    // Only a name: each test creates the file in its own way. root_ belongs to the base class, so
    // it is ready when this initializer runs.
    std::string file_ = root_ / "data.bin";

    // Reads once from the current file pointer, so content beyond 4096 bytes would be cut off.
    std::string readAll(HANDLE file)
    {
        std::string content(4096, '\0');
        DWORD read = 0;
        EXPECT_TRUE(ReadFile(file, content.data(), static_cast<DWORD>(content.size()), &read, nullptr));
        content.resize(read);
        return content;
    }
};

struct DispositionCase {
    const char* name;
    bool exists;
    DWORD disposition;
    bool opens;
    // Checked after successful opens too, since some of them also report through the last error.
    DWORD lastError;
    const char* contentAfter;  // nullptr: no file afterwards
};

// CREATE_ALWAYS and OPEN_ALWAYS succeed on an existing file and still set ERROR_ALREADY_EXISTS,
// which is how a caller learns that the file was there. CREATE_NEW fails with a different code,
// ERROR_FILE_EXISTS, and leaves the old content alone.
const DispositionCase kDispositions[] = {
    {"create new, missing", false, CREATE_NEW, true, ERROR_SUCCESS, ""},
    {"create new, existing", true, CREATE_NEW, false, ERROR_FILE_EXISTS, "old"},
    {"create always, missing", false, CREATE_ALWAYS, true, ERROR_SUCCESS, ""},
    {"create always, existing", true, CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS, ""},
    {"open always, missing", false, OPEN_ALWAYS, true, ERROR_SUCCESS, ""},
    {"open always, existing", true, OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS, "old"},
    {"open existing, missing", false, OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, nullptr},
    {"open existing, existing", true, OPEN_EXISTING, true, ERROR_SUCCESS, "old"},
    {"truncate existing, missing", false, TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND, nullptr},
    {"truncate existing, existing", true, TRUNCATE_EXISTING, true, ERROR_SUCCESS, ""},
};

TEST_F(FileIo, Dispositions)
{
    for (const auto& c : kDispositions) {
        SCOPED_TRACE(c.name);
        // Clears what the previous row left. The result is ignored because there may be no file,
        // and the call comes before SetLastError so that its own error cannot be mistaken for the
        // open's.
        DeleteFileW(W(file_).c_str());
        if (c.exists) testsupport::WriteFile(file_, "old");
        // A value that no row expects, so the ERROR_SUCCESS rows show that a successful open
        // resets the last error.
        SetLastError(12345);
        ScopedHandle file(Open(file_, GENERIC_READ | GENERIC_WRITE, 0, c.disposition));
        EXPECT_EQ(file.valid(), c.opens);
        EXPECT_EQ(GetLastError(), c.lastError);
        // The handle was opened without sharing, so it is closed before the file is examined.
        file.reset();
        EXPECT_EQ(testsupport::FileExists(file_), c.contentAfter != nullptr);
        if (c.contentAfter != nullptr) {
            EXPECT_EQ(testsupport::ReadFile(file_), c.contentAfter);
        }
    }
}

TEST_F(FileIo, OpenErrors)
{
    // A missing folder on the way gives ERROR_PATH_NOT_FOUND; when just the last part is missing,
    // as in the table above, it is ERROR_FILE_NOT_FOUND.
    ScopedHandle inMissingFolder(Open(root_ / "no/such/file", GENERIC_READ, 0, OPEN_EXISTING));
    EXPECT_FALSE(inMissingFolder.valid());
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    // Opening a folder takes FILE_FLAG_BACKUP_SEMANTICS; without it the answer is access denied.
    ScopedHandle folder(Open(root_.path(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
    EXPECT_FALSE(folder.valid());
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // The dispositions run from 1 to 5, so 9 is none of them.
    ScopedHandle badDisposition(Open(file_, GENERIC_READ, 0, 9));
    EXPECT_FALSE(badDisposition.valid());
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // The read-only attribute refuses writers.
    testsupport::WriteFile(file_, "x");
    ASSERT_TRUE(SetFileAttributesW(W(file_).c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(GetFileAttributesW(W(file_).c_str()) & FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY);
    ScopedHandle writer(Open(file_, GENERIC_WRITE, 0, OPEN_EXISTING));
    EXPECT_FALSE(writer.valid());
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(DeleteFileW(W(file_).c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // The attribute blocks deletion as well as writing, so it has to go before the file can be
    // deleted.
    ASSERT_TRUE(SetFileAttributesW(W(file_).c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(DeleteFileW(W(file_).c_str()));
}

TEST_F(FileIo, DriveLetterPathsLandUnderTheMachineRoot)
{
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Data", nullptr));
    // The lower-case drive letter must lead to the same folder that was just made through "C:".
    ScopedHandle file(CreateFileW(u"c:\\Data\\f.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    ASSERT_TRUE(file.valid()) << GetLastError();
    EXPECT_TRUE(testsupport::FileExists(root_ / "drive_c/Data/f.txt"));
}

TEST_F(FileIo, AppendAndReadBack)
{
    for (const char* piece : {"first,", "second,", "third"}) {
        ScopedHandle file(Open(file_, GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS));
        ASSERT_TRUE(file.valid());
        // A new handle starts at offset 0, so without this move each piece would overwrite the one
        // before. OPEN_ALWAYS creates the file in the first round and keeps its content in the
        // later ones.
        ASSERT_NE(SetFilePointer(file.get(), 0, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(file.get(), piece, static_cast<DWORD>(strlen(piece)), &written, nullptr));
        EXPECT_EQ(written, strlen(piece));
    }
    // An append-only open writes at the end wherever its pointer stands.
    {
        ScopedHandle file(Open(file_, FILE_APPEND_DATA, FILE_SHARE_READ, OPEN_EXISTING));
        ASSERT_TRUE(file.valid());
        // Moves to the start on purpose: the "!" must still land after "third".
        SetFilePointer(file.get(), 0, nullptr, FILE_BEGIN);
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(file.get(), "!", 1, &written, nullptr));
        char byte;
        DWORD read = 0;
        // The append right does not include reading.
        EXPECT_FALSE(ReadFile(file.get(), &byte, 1, &read, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }
    ScopedHandle reader(Open(file_, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
    EXPECT_EQ(readAll(reader.get()), "first,second,third!");
    // 6 + 7 + 5 bytes for the three pieces and 1 for the "!".
    EXPECT_EQ(GetFileSize(reader.get(), nullptr), 19u);
    // At the end a synchronous read succeeds with nothing.
    char byte;
    // Starts at 7 so that the 0 below shows the call wrote the count. readAll has already moved
    // the pointer to the end.
    DWORD read = 7;
    EXPECT_TRUE(ReadFile(reader.get(), &byte, 1, &read, nullptr));
    EXPECT_EQ(read, 0u);
    DWORD written = 0;
    EXPECT_FALSE(WriteFile(reader.get(), "x", 1, &written, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(FileIo, PointerSizeAndEnd)
{
    ScopedHandle file(Open(file_, GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW));
    ASSERT_TRUE(file.valid());
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file.get(), "0123456789", 10, &written, nullptr));
    // The write left the pointer at 10, and 4 back is 6.
    EXPECT_EQ(SetFilePointer(file.get(), -4, nullptr, FILE_CURRENT), 6u);
    // 6 - 20 would lie before the start of the file. The failed move leaves the pointer at 6,
    // which is where SetEndOfFile then cuts.
    EXPECT_EQ(SetFilePointer(file.get(), -20, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    ASSERT_TRUE(SetEndOfFile(file.get()));
    LARGE_INTEGER size{};
    ASSERT_TRUE(GetFileSizeEx(file.get(), &size));
    EXPECT_EQ(size.QuadPart, 6);
    // Past 4 GiB the high part carries the rest, and the file stays sparse.
    LARGE_INTEGER far{};
    // 2^32 + 5 splits into a high part of 1 and a low part of 5, the two halves GetFileSize
    // returns below.
    far.QuadPart = (LONGLONG(1) << 32) + 5;
    LARGE_INTEGER now{};
    ASSERT_TRUE(SetFilePointerEx(file.get(), far, &now, FILE_BEGIN));
    EXPECT_EQ(now.QuadPart, far.QuadPart);
    ASSERT_TRUE(SetEndOfFile(file.get()));
    DWORD high = 0;
    EXPECT_EQ(GetFileSize(file.get(), &high), 5u);
    EXPECT_EQ(high, 1u);
    LONG moveHigh = 0;
    // With a high part given, the distance is a 64-bit number, and the variable receives the high
    // half of the new position.
    EXPECT_EQ(SetFilePointer(file.get(), 2, &moveHigh, FILE_BEGIN), 2u);
    EXPECT_EQ(moveHigh, 0);
    EXPECT_TRUE(FlushFileBuffers(file.get()));
    // A value that is not an open handle; it must be refused even though no bytes are asked for.
    EXPECT_FALSE(ReadFile(reinterpret_cast<HANDLE>(0x7ff0), nullptr, 0, &written, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(FileIo, OverlappedOffsetsAndCompletionPacket)
{
    ScopedHandle file(Open(file_, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, CREATE_NEW,
                           FILE_FLAG_OVERLAPPED | FILE_FLAG_DELETE_ON_CLOSE));
    ASSERT_TRUE(file.valid());
    // With no existing port given, one call both creates the port and ties the file to it. The key
    // 77 comes back in each packet from this file.
    ScopedHandle port(CreateIoCompletionPort(file.get(), nullptr, 77, 0));
    ASSERT_NE(port.get(), nullptr);

    // Three hand-off writes of the same bytes at offset 0 leave just them.
    for (int i = 0; i < 3; ++i) {
        // Zeroed, so the offset is 0: an overlapped write goes where the structure says, not to
        // the file pointer. The structure must outlive the operation, so its packet is collected
        // within the same round.
        OVERLAPPED overlapped{};
        // The write finishes at once instead of reporting ERROR_IO_PENDING, and a packet is queued
        // all the same.
        ASSERT_TRUE(WriteFile(file.get(), "FTP_FAKE", 8, nullptr, &overlapped));
        DWORD bytes = 0;
        ULONG_PTR key = 0;
        LPOVERLAPPED done = nullptr;
        ASSERT_TRUE(GetQueuedCompletionStatus(port.get(), &bytes, &key, &done, 10000));
        EXPECT_EQ(bytes, 8u);
        EXPECT_EQ(key, 77u);
        // The address of the structure is what tells a receiver which operation has finished.
        EXPECT_EQ(done, &overlapped);
        DWORD result = 0;
        EXPECT_TRUE(GetOverlappedResult(file.get(), &overlapped, &result, TRUE));
        EXPECT_EQ(result, 8u);
    }
    EXPECT_EQ(testsupport::ReadFile(file_), "FTP_FAKE");

    OVERLAPPED at4{};
    // From offset 4 only 4 of the 8 bytes remain, so a request for 8 returns "FAKE".
    at4.Offset = 4;
    char buffer[8] = {};
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(file.get(), buffer, sizeof buffer, &read, &at4));
    EXPECT_EQ(std::string(buffer, read), "FAKE");
    // The packet of that read, then none for a read at the end, which fails.
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    LPOVERLAPPED done = nullptr;
    ASSERT_TRUE(GetQueuedCompletionStatus(port.get(), &bytes, &key, &done, 10000));
    EXPECT_EQ(bytes, 4u);
    OVERLAPPED atEnd{};
    atEnd.Offset = 8;
    // Unlike the synchronous read at the end in AppendAndReadBack, which succeeds with 0 bytes, an
    // overlapped one fails with ERROR_HANDLE_EOF.
    EXPECT_FALSE(ReadFile(file.get(), buffer, sizeof buffer, &read, &atEnd));
    EXPECT_EQ(GetLastError(), ERROR_HANDLE_EOF);
    // A timeout of 0 only polls. The earlier packets have all been collected, so one found here
    // would come from the failed read.
    EXPECT_FALSE(GetQueuedCompletionStatus(port.get(), &bytes, &key, &done, 0));
    EXPECT_EQ(GetLastError(), WAIT_TIMEOUT);
    // An event with its low bit set asks for no packet, but is still set.
    ScopedHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED quiet{};
    // Handle values leave their lowest bit free, so it can carry this flag. The wait uses the
    // plain handle, without the bit.
    quiet.hEvent = reinterpret_cast<HANDLE>(reinterpret_cast<uintptr_t>(event.get()) | 1);
    ASSERT_TRUE(WriteFile(file.get(), "x", 1, nullptr, &quiet));
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
    EXPECT_FALSE(GetQueuedCompletionStatus(port.get(), &bytes, &key, &done, 0));
}

TEST_F(FileIo, DescriptorOfAHandle)
{
    ScopedHandle file(Open(file_, GENERIC_WRITE, 0, CREATE_NEW));
    // The descriptor is borrowed: the test does not close it, and the handle still owns the file.
    const int fd = platform::FileDescriptorOf(file.get());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "via fd", 6), 6);
    EXPECT_EQ(testsupport::ReadFile(file_), "via fd");
    EXPECT_EQ(platform::FileDescriptorOf(nullptr), -1);
}

}  // namespace
