// The parser's file store over a scripted object store: files as objects,
// file handles over access handles, the store's failures passed on with a
// debugger line, and a store without its stream interface.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Fakes/FakeObjectStore.h"
#include "Kernel/BusinessRules/FileStoreAdaptor/CFileStoreAdaptor.h"
#include "TestRoot.h"

namespace {

using fakes::FakeObjectStore;

// Borrows the text's bytes without copying them. In a call such as B("abc") the temporary string
// lives only until the full statement ends, so the pointer must not be kept beyond it.
const BYTE* B(const std::string& s) { return reinterpret_cast<const BYTE*>(s.data()); }

// Gives each test its own fake store and its own file for debugger lines. Tests build the adaptor
// themselves, after SetUp, so that lines written by its constructor are caught as well.
class FileStoreAdaptorTest : public testsupport::PlatformTest {
protected:
    void SetUp() override
    {
        debugFile_ = root_ / "debugger.out";
        setenv("PLATFORM_DEBUG_OUTPUT", debugFile_.c_str(), 1);
        store_ = fakes::Make<FakeObjectStore>();
    }
    // The environment belongs to the process and would otherwise carry this test's path into the
    // next one.
    void TearDown() override { unsetenv("PLATFORM_DEBUG_OUTPUT"); }

    std::string DebugOutput() const
    {
        // A file that does not exist means that no line was written, which reads as empty text.
        return testsupport::FileExists(debugFile_) ? testsupport::ReadFile(debugFile_) : std::string();
    }
    // A new file, open with the parser's mode.
    GUID OpenNew(CFileStoreAdaptor& files, GUID* objectID)
    {
        // A failed step is recorded but does not stop the test, so the handle may come back as the
        // zero GUID.
        GUID handle{};
        EXPECT_EQ(files.createFile(objectID), S_OK);
        EXPECT_EQ(files.openFile(*objectID, 3, &handle), S_OK);
        return handle;
    }
    std::string ReadAt(CFileStoreAdaptor& files, const GUID& handle, ULONGLONG offset, ULONG size, HRESULT* hr)
    {
        // The size goes in as the room and comes out as the number of bytes read, and the result
        // is cut to it: five bytes asked for at offset 100 of a 14-byte file give an empty string.
        std::string buffer(size, '\0');
        *hr = files.readFile(handle, offset, reinterpret_cast<BYTE*>(buffer.data()), &size);
        return buffer.substr(0, size);
    }

    std::string debugFile_;
    CComPtr<FakeObjectStore> store_;
};

// Follows one file from creation to deletion and checks after each stage both what the adaptor
// answers and what the store really holds.
TEST_F(FileStoreAdaptorTest, FileRoundTrip)
{
    CFileStoreAdaptor files(store_);
    GUID id{};
    const GUID handle = OpenNew(files, &id);
    EXPECT_EQ(store_->LastAccess(), accessXLock);
    // The two appends make 13 bytes with the "w" at offset 7, which the one-byte write then
    // replaces in place. The last append makes it 14.
    EXPECT_EQ(files.appendFile(handle, B("Hello, "), 7), S_OK);
    EXPECT_EQ(files.appendFile(handle, B("world!"), 6), S_OK);
    EXPECT_EQ(files.writeFile(handle, 7, B("W"), 1), S_OK);
    // Appending goes to the end, wherever the last write left the position.
    EXPECT_EQ(files.appendFile(handle, B("?"), 1), S_OK);
    EXPECT_EQ(store_->Content(id), "Hello, World!?");

    HRESULT hr = S_OK;
    EXPECT_EQ(ReadAt(files, handle, 7, 5, &hr), "World");
    EXPECT_EQ(hr, S_OK);
    // A sequential read goes on where the last one ended, and stops at the end.
    BYTE buffer[16] = {};
    // The read before this one took five bytes from offset 7 and left the position at 12. Of the
    // 16 bytes asked for only two remain, so the size must drop to 2.
    ULONG size = sizeof buffer;
    EXPECT_EQ(files.seqReadFile(handle, buffer, &size), S_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), size), "!?");
    EXPECT_EQ(ReadAt(files, handle, 100, 5, &hr), "");

    FileInfoT info{};
    const long bstrs = platform::LiveBstrCount();
    EXPECT_EQ(files.getFileInfo(id, &info), S_OK);
    EXPECT_EQ(platform::LiveBstrCount(), bstrs);  // the physical name is freed
    EXPECT_EQ(info.objectID, id);
    EXPECT_EQ(info.length, 14u);

    EXPECT_EQ(files.closeFile(handle), S_OK);
    // Closing the file must also give up the store's access handle, not just the adaptor's own.
    EXPECT_EQ(store_->OpenHandles(), 0u);
    EXPECT_EQ(files.deleteFile(&id), S_OK);
    EXPECT_EQ(store_->ObjectCount(), 0u);
    // Covers the whole test: none of the calls above, the read past the end included, may write a
    // debugger line.
    EXPECT_EQ(DebugOutput(), "");
}

TEST_F(FileStoreAdaptorTest, ModesOneToThreeOpenExclusivelyAndOthersShared)
{
    CFileStoreAdaptor files(store_);
    GUID id{};
    ASSERT_EQ(files.createFile(&id), S_OK);
    for (LONG mode : {1, 2, 3}) {
        GUID handle{};
        ASSERT_EQ(files.openFile(id, mode, &handle), S_OK);
        EXPECT_EQ(store_->LastAccess(), accessXLock) << mode;
        GUID second{};
        // The exclusive lock also keeps out a shared open. The handle is closed at the end of each
        // round, or the next mode could not open the file.
        EXPECT_EQ(files.openFile(id, 0, &second), HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION)) << mode;
        EXPECT_EQ(files.closeFile(handle), S_OK);
    }
    GUID a{}, b{};
    // Modes 0 and 4, on either side of the exclusive range, can hold the same file open together,
    // each with a handle of its own.
    ASSERT_EQ(files.openFile(id, 0, &a), S_OK);
    ASSERT_EQ(files.openFile(id, 4, &b), S_OK);
    EXPECT_EQ(store_->LastAccess(), accessUnknown);
    EXPECT_NE(a, b);
    EXPECT_EQ(files.closeFile(a), S_OK);
    EXPECT_EQ(files.closeFile(b), S_OK);
}

TEST_F(FileStoreAdaptorTest, UnknownHandleAnswersEFailWithADebuggerLine)
{
    CFileStoreAdaptor files(store_);
    // No file was opened through this adaptor, so whatever the value, it cannot be a handle it
    // gave out.
    const GUID unknown{1, 2, 3, {4}};
    BYTE buffer[4];
    ULONG size = sizeof buffer;
    EXPECT_EQ(files.closeFile(unknown), E_FAIL);
    EXPECT_EQ(files.readFile(unknown, 0, buffer, &size), E_FAIL);
    // A failed read must report no bytes, or the caller would take the untouched buffer for data.
    // The size is set again below because this call has cleared it.
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(files.writeFile(unknown, 0, buffer, 4), E_FAIL);
    EXPECT_EQ(files.appendFile(unknown, buffer, 4), E_FAIL);
    size = sizeof buffer;
    EXPECT_EQ(files.seqReadFile(unknown, buffer, &size), E_FAIL);
    const std::string out = DebugOutput();
    // The output gathers the lines of all five calls, so each operation is searched for by name.
    // The line number after the text is left open.
    for (const char* operation : {"closeFile", "readFile", "writeFile", "appendFile", "seqReadFile"})
        EXPECT_NE(out.find(std::string("\"CFileStoreAdaptor\"::\"") + operation + "\" at line "), std::string::npos)
            << operation << "\n" << out;
}

TEST_F(FileStoreAdaptorTest, HandleLeavesTheMapEvenWhenTheStoreCannotClose)
{
    CFileStoreAdaptor files(store_);
    GUID id{};
    const GUID handle = OpenNew(files, &id);
    // The injected failure stays in force until it is replaced, here by S_OK two lines further
    // down.
    store_->Fail("closeObject", STG_E_INVALIDHANDLE);
    EXPECT_EQ(files.closeFile(handle), STG_E_INVALIDHANDLE);
    store_->Fail("closeObject", S_OK);
    // The store works again by now, so this E_FAIL is the adaptor's own answer for a handle it no
    // longer knows. Closing cannot be retried after a store failure.
    EXPECT_EQ(files.closeFile(handle), E_FAIL);
    EXPECT_EQ(files.appendFile(handle, B("x"), 1), E_FAIL);
}

// Pairs the store's method that is made to fail with the adaptor's operation that runs into it.
struct StoreFailure {
    const char* method;
    const char* operation;
};

class StoreFailures : public FileStoreAdaptorTest, public ::testing::WithParamInterface<StoreFailure> {};

TEST_P(StoreFailures, ArePassedOnUnchangedWithTheOperationsDebuggerLine)
{
    CFileStoreAdaptor files(store_);
    GUID id{};
    // The file is opened and filled before the failure is set, so that the failure hits the
    // operation under test and not its preparation.
    const GUID handle = OpenNew(files, &id);
    ASSERT_EQ(files.appendFile(handle, B("abc"), 3), S_OK);
    // Differs from the E_FAIL and E_NOINTERFACE that the adaptor answers by itself, so getting it
    // back shows that the store's code was passed on.
    constexpr HRESULT kCode = static_cast<HRESULT>(0x80030103u);
    store_->Fail(GetParam().method, kCode);
    const std::string operation = GetParam().operation;
    // An operation name without a branch below leaves S_OK here, and the comparison with the code
    // then fails instead of passing unnoticed.
    HRESULT hr = S_OK;
    BYTE buffer[8];
    ULONG size = sizeof buffer;
    GUID other{};
    FileInfoT info{};
    if (operation == "createFile") hr = files.createFile(&other);
    else if (operation == "openFile") hr = files.openFile(id, 0, &other);
    else if (operation == "deleteFile") hr = files.deleteFile(&other);
    else if (operation == "readFile") hr = files.readFile(handle, 0, buffer, &size);
    else if (operation == "writeFile") hr = files.writeFile(handle, 1, B("x"), 1);
    else if (operation == "appendFile") hr = files.appendFile(handle, B("x"), 1);
    else if (operation == "seqReadFile") hr = files.seqReadFile(handle, buffer, &size);
    else if (operation == "getFileInfo") hr = files.getFileInfo(id, &info);
    EXPECT_EQ(hr, kCode);
    EXPECT_NE(DebugOutput().find("\"CFileStoreAdaptor\"::\"" + operation + "\" at line "), std::string::npos)
        << DebugOutput();
    EXPECT_EQ(DebugOutput().back(), '\n');
}

// Reading, writing and appending at a place use Seek and then Read or Write, so each appears
// twice. The sequential read goes on from the current position and is paired with Read alone. Test
// names join both parts, such as SeekInreadFile, because neither is unique by itself.
INSTANTIATE_TEST_SUITE_P(
    Calls, StoreFailures,
    ::testing::Values(StoreFailure{"createObject", "createFile"}, StoreFailure{"openObject", "openFile"},
                      StoreFailure{"deleteObject", "deleteFile"}, StoreFailure{"Seek", "readFile"},
                      StoreFailure{"Read", "readFile"}, StoreFailure{"Seek", "writeFile"},
                      StoreFailure{"Write", "writeFile"}, StoreFailure{"Seek", "appendFile"},
                      StoreFailure{"Write", "appendFile"}, StoreFailure{"Read", "seqReadFile"},
                      StoreFailure{"getObjectInfo", "getFileInfo"}),
    [](const auto& info) { return std::string(info.param.method) + "In" + info.param.operation; });

TEST_F(FileStoreAdaptorTest, ShortWriteIsAFailure)
{
    CFileStoreAdaptor files(store_);
    GUID id{};
    const GUID handle = OpenNew(files, &id);
    // The store now takes fewer bytes than it is given. The adaptor must turn that into a failure;
    // which code it chooses is left open.
    store_->ShortWrites(true);
    EXPECT_TRUE(FAILED(files.appendFile(handle, B("abc"), 3)));
    EXPECT_TRUE(FAILED(files.writeFile(handle, 0, B("abc"), 3)));
}

TEST_F(FileStoreAdaptorTest, StoreWithoutStreamInterfaceAnswersENoInterfaceForStreamOperations)
{
    CComPtr<FakeObjectStore> streamless;
    streamless = fakes::Make<FakeObjectStore>(fakes::StoreOptions{.hasStream = false, .folder = {}});
    CFileStoreAdaptor files(streamless);
    // Nothing but the constructor has run yet, so the line is its own. The missing interface is
    // reported there, yet the adaptor stays usable.
    EXPECT_NE(DebugOutput().find("\"CFileStoreAdaptor\"::\"CFileStoreAdaptor\" at line "), std::string::npos)
        << DebugOutput();
    GUID id{};
    // Creating and opening go through the store's main interface and need no stream, so the handle
    // is valid and the answers below come from the missing interface alone.
    const GUID handle = OpenNew(files, &id);
    BYTE buffer[4];
    ULONG size = sizeof buffer;
    EXPECT_EQ(files.readFile(handle, 0, buffer, &size), E_NOINTERFACE);
    EXPECT_EQ(files.writeFile(handle, 0, buffer, 4), E_NOINTERFACE);
    EXPECT_EQ(files.appendFile(handle, buffer, 4), E_NOINTERFACE);
    size = sizeof buffer;
    EXPECT_EQ(files.seqReadFile(handle, buffer, &size), E_NOINTERFACE);
    // Files still open, close and go.
    EXPECT_EQ(files.closeFile(handle), S_OK);
    EXPECT_EQ(files.deleteFile(&id), S_OK);
}

}  // namespace

#include "RealServers.h"

namespace {

// Supplies the real store through Store(). The helper B is still in reach, because the unnamed
// namespaces of one source file are the same namespace.
class FileStoreAdaptorOnRealStore : public rulestest::RealServerTest {};

// The parser's calls, in its order, against the real object store.
TEST_F(FileStoreAdaptorOnRealStore, FilesAreObjectsOfTheStore)
{
    CComPtr<IObjectStore> store = Store();
    ASSERT_TRUE(store);
    CFileStoreAdaptor files(store);
    GUID id{}, handle{};
    ASSERT_EQ(files.createFile(&id), S_OK);
    ASSERT_EQ(files.openFile(id, 3, &handle), S_OK);
    // The status line is 17 bytes with its line end, and the code "200" starts at offset 9, where
    // the later write puts "404". With the six bytes that follow, the length is 23.
    ASSERT_EQ(files.appendFile(handle, B("HTTP/1.1 200 OK\r\n"), 17), S_OK);
    ASSERT_EQ(files.appendFile(handle, B("\r\nbody"), 6), S_OK);
    ASSERT_EQ(files.writeFile(handle, 9, B("404"), 3), S_OK);
    FileInfoT info{};
    ASSERT_EQ(files.getFileInfo(id, &info), S_OK);
    EXPECT_EQ(info.length, 23u);
    EXPECT_EQ(info.objectID, id);

    char buffer[32] = {};
    ULONG size = 3;
    ASSERT_EQ(files.readFile(handle, 9, reinterpret_cast<BYTE*>(buffer), &size), S_OK);
    EXPECT_EQ(std::string(buffer, size), "404");
    // The read of three bytes at 9 left the position at 12, so the sequential read returns the
    // remaining 11 bytes.
    size = sizeof buffer;
    ASSERT_EQ(files.seqReadFile(handle, reinterpret_cast<BYTE*>(buffer), &size), S_OK);
    EXPECT_EQ(std::string(buffer, size), " OK\r\n\r\nbody");

    // Exclusive: a second exclusive open waits for the close.
    GUID second{};
    EXPECT_TRUE(FAILED(files.openFile(id, 3, &second)));
    ASSERT_EQ(files.closeFile(handle), S_OK);
    ASSERT_EQ(files.openFile(id, 3, &second), S_OK);
    ASSERT_EQ(files.closeFile(second), S_OK);
    ASSERT_EQ(files.deleteFile(&id), S_OK);
    // The id is dead once the file is deleted, and asking for its information must fail instead of
    // returning old values.
    EXPECT_TRUE(FAILED(files.getFileInfo(id, &info)));
}

}  // namespace
