// The object store as its callers use it: appending and reading back,
// handles and positions, exclusive access in this and in another process,
// the current length and the physical file, deletion while open, the store
// folder of the configuration, and the purge step for the service.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "Interfaces/Settings.h"
#include "Platform/Files/Files.h"
#include "Interfaces/Vault.h"
#include "Outside/Vault/StorePurge.h"
#include "ServerFixture.h"

// The tests drive the store through COM: the fixture registers the server library, creates a store
// object for each test and asks that object for its stream interface. Handles that openObject
// returns on the first interface are passed to Read, Write and Seek on the second. The fixture's
// helpers check the result code of each call, so the test bodies deal with bytes, positions and
// lengths. For the case across processes a spawned helper holds an object, and two pipes set the
// order: its first output line tells that the hold is in place, and closing its input ends it.
extern char** environ;

namespace {

using outsidetest::ServerTest;

// Win32 error codes wrapped as HRESULTs, so they compare directly with what the store's methods
// return.
const HRESULT kSharingViolation = HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION);
const HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

// vault_helper holding an object exclusively in its own process.
class HeldInAnotherProcess {
public:
    // Starts the helper with pipes as its standard input and output. On a failed spawn pid_ stays
    // 0, FirstLine gives an empty string and Release gives -1, so the test fails on its own
    // checks.
    HeldInAnotherProcess(const GUID& id, ULONG bytes)
    {
        int toChild[2], fromChild[2];
        // O_CLOEXEC keeps the parent's pipe ends out of the helper; the copies dup2 makes on 0 and
        // 1 lack the flag and survive the exec. If the helper inherited the write end of its own
        // input, closing input_ would never show it an end of file.
        if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        const std::string program = testsupport::BuildDir() + "/tests/vault_helper";
        const std::string guid = platform::GuidToAnsi(id);
        const std::string count = std::to_string(bytes);
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("hold"), const_cast<char*>(guid.c_str()),
                        const_cast<char*>(count.c_str()), nullptr};
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        // The child's ends are closed here so that this process holds no writer on the output
        // pipe; otherwise FirstLine would wait for its timeout instead of seeing end of file when
        // the helper dies.
        close(toChild[0]);
        close(fromChild[1]);
        input_ = toChild[1];
        output_ = fromChild[0];
    }
    ~HeldInAnotherProcess()
    {
        // Output is closed only after the helper has ended, so a late write by it does not hit a
        // broken pipe.
        Release();
        if (output_ >= 0) close(output_);
    }

    // What the helper printed up to its first line feed (bounded wait).
    std::string FirstLine()
    {
        std::string line;
        char c = 0;
        pollfd wait{output_, POLLIN, 0};
        while (poll(&wait, 1, 30000) == 1 && read(output_, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }
    // Ends the hold; the helper's exit code.
    int Release()
    {
        if (input_ >= 0) close(input_);
        input_ = -1;
        if (pid_ <= 0) return -1;
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = 0;
        // A helper killed by a signal has no exit code and counts as -1, so a test that expects 0
        // fails.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = 0;
    int input_ = -1;
    int output_ = -1;
};

class ObjectStoreTest : public ServerTest {
protected:
    void SetUp() override
    {
        // The base comes first, and registration precedes CoCreateInstance, which finds the
        // library through the registered class. A failed ASSERT here makes the framework skip the
        // test body.
        ServerTest::SetUp();
        ASSERT_EQ(outsidetest::CallServerExport("libvaultserver.so", "DllRegisterServer"), S_OK);
        ASSERT_EQ(store_.CoCreateInstance(CLSID_ObjectStore, nullptr, CLSCTX_INPROC_SERVER), S_OK);
        // Assigning an IUnknown pointer makes CComQIPtr call QueryInterface, so stream_ is a
        // second interface of the same store object, or null if it is not supported.
        stream_ = static_cast<IUnknown*>(store_.p);
        ASSERT_TRUE(stream_);
    }
    void TearDown() override
    {
        // Released by hand because the member destructors would run only after the base's
        // TearDown.
        stream_.Release();
        store_.Release();
        ServerTest::TearDown();
    }

    GUID Create(ULONG type = 1)
    {
        GUID id{};
        EXPECT_EQ(store_->createObject(type, &id), S_OK);
        return id;
    }
    // Exclusive unless the caller says otherwise; a test that wants two handles on one object must
    // pass accessUnknown. On failure the result is 0.
    ULONG Open(const GUID& id, AccessTypeT access = accessXLock)
    {
        ULONG handle = 0;
        EXPECT_EQ(store_->openObject(id, access, &handle), S_OK);
        return handle;
    }
    // A failed ASSERT leaves only this helper; the calling test runs on, though it is marked as
    // failed.
    void Write(ULONG handle, const std::string& bytes)
    {
        ULONG written = 0;
        ASSERT_EQ(stream_->Write(handle, reinterpret_cast<const BYTE*>(bytes.data()), static_cast<ULONG>(bytes.size()), &written), S_OK);
        ASSERT_EQ(written, bytes.size());
    }
    // Returns the bytes actually read, which may be fewer than asked for. At the end of the object
    // the call must still give S_OK, and the result is empty.
    std::string Read(ULONG handle, ULONG size)
    {
        std::string bytes(size, '\0');
        ULONG got = 0;
        EXPECT_EQ(stream_->Read(handle, reinterpret_cast<BYTE*>(bytes.data()), size, &got), S_OK);
        bytes.resize(got);
        return bytes;
    }
    // Origin 0 counts from the start, 1 from the current position and 2 from the end. The new
    // position is meaningful only when the expected result is success.
    ULONGLONG SeekTo(ULONG handle, LONGLONG offset, DWORD origin, HRESULT expected = S_OK)
    {
        LARGE_INTEGER move{};
        move.QuadPart = offset;
        ULARGE_INTEGER position{};
        EXPECT_EQ(stream_->Seek(handle, move, origin, &position), expected);
        return position.QuadPart;
    }
    ObjectInfoT Info(const GUID& id, std::string* physical = nullptr)
    {
        ObjectInfoT info{};
        EXPECT_EQ(store_->getObjectInfo(id, &info), S_OK);
        if (physical) *physical = platform::Narrow(std::u16string_view(info.physicalName, SysStringLen(info.physicalName)));
        // The caller owns the name string, so it is copied out first and then freed; the pointer
        // is cleared so that the returned struct does not carry a dangling one.
        SysFreeString(info.physicalName);
        info.physicalName = nullptr;
        return info;
    }

    CComPtr<IObjectStore> store_;
    CComQIPtr<IStream4Store> stream_;
};

TEST_F(ObjectStoreTest, RegistrationGivesTheModuleAndTheFreeThreadingModel)
{
    const std::u16string key = u"CLSID\\{29E1EC2C-996B-4A4C-BB18-1D50180EFF9A}";
    EXPECT_EQ(outsidetest::ClassesText(key + u"\\InprocServer32", nullptr), outsidetest::RealLibraryPath("libvaultserver.so"));
    EXPECT_EQ(outsidetest::ClassesText(key + u"\\InprocServer32", u"ThreadingModel"), u"Free");
    EXPECT_EQ(outsidetest::ClassesText(u"VaultServer.ObjectStore\\CurVer", nullptr), u"VaultServer.ObjectStore.1");
}

// The FTP data buffer's use: append block by block under an exclusive handle,
// close, reopen and read everything back from the start.
TEST_F(ObjectStoreTest, AppendedBytesReadBackUnchanged)
{
    const GUID id = Create(1);
    // The fixed seed gives the same blocks on every run. Sizes range from 0 to 8999 bytes, so an
    // empty write can occur as well.
    std::mt19937 random(7);
    std::string expected;
    ULONG handle = Open(id);
    for (int block = 0; block < 200; ++block) {
        std::string bytes(random() % 9000, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        SeekTo(handle, 0, 2);
        Write(handle, bytes);
        expected += bytes;
    }
    ASSERT_EQ(store_->closeObject(&handle), S_OK);
    handle = Open(id);
    EXPECT_EQ(SeekTo(handle, 0, 0), 0u);
    std::string actual;
    // Pieces of 65536 bytes cut across the borders of the written blocks; the first empty piece
    // marks the end.
    for (std::string piece; !(piece = Read(handle, 65536)).empty();) actual += piece;
    EXPECT_EQ(actual.size(), expected.size());
    // Compared as a bool so that a mismatch does not print hundreds of thousands of random bytes.
    EXPECT_TRUE(actual == expected);
    EXPECT_EQ(store_->closeObject(&handle), S_OK);
    EXPECT_EQ(store_->deleteObject(id), S_OK);
}

TEST_F(ObjectStoreTest, HandlesAreNonZeroWithTheirOwnPositions)
{
    const GUID id = Create(2);
    // Both opens need the shared access; an exclusive first handle would shut out the second.
    ULONG first = Open(id, accessUnknown);
    ULONG second = Open(id, accessUnknown);
    EXPECT_NE(first, 0u);
    EXPECT_NE(second, 0u);
    EXPECT_NE(first, second);
    Write(first, "abcdef");
    // A new handle reads from offset 0 without seeking (the type test's six bytes).
    EXPECT_EQ(Read(second, 3), "abc");
    // Writing six bytes left the first handle at 6, while the second stands at 3 after its own
    // read. The second then asks for 10 bytes and gets the remaining three, and two back from the
    // end of six is 4, which leaves "ef".
    EXPECT_EQ(SeekTo(first, 0, 1), 6u);
    EXPECT_EQ(Read(second, 10), "def");
    EXPECT_EQ(SeekTo(first, -2, 2), 4u);
    EXPECT_EQ(Read(first, 10), "ef");
    // A target before the start and an unknown origin are each refused with their own error code.
    SeekTo(first, -1, 0, HRESULT_FROM_WIN32(ERROR_NEGATIVE_SEEK));
    SeekTo(first, 0, 3, STG_E_INVALIDFUNCTION);

    // closeObject sets the caller's variable to 0, so the old number is kept to show that a closed
    // handle is refused by both closeObject and Read.
    const ULONG closed = first;
    ASSERT_EQ(store_->closeObject(&first), S_OK);
    EXPECT_EQ(first, 0u);
    ULONG again = closed;
    EXPECT_EQ(store_->closeObject(&again), E_HANDLE);
    BYTE byte = 0;
    ULONG got = 0;
    EXPECT_EQ(stream_->Read(closed, &byte, 1, &got), E_HANDLE);
    EXPECT_EQ(store_->closeObject(&second), S_OK);
}

TEST_F(ObjectStoreTest, AnExclusiveHandleShutsOutEveryOtherOpen)
{
    const GUID id = Create();
    ULONG exclusive = Open(id, accessXLock);
    for (AccessTypeT access : {accessXLock, accessUnknown}) {
        // A non-zero start value proves that a failed open itself writes 0 to the handle.
        ULONG handle = 77;
        EXPECT_EQ(store_->openObject(id, access, &handle), kSharingViolation);
        EXPECT_EQ(handle, 0u);
    }
    // Another store object of this process is shut out too.
    CComPtr<IObjectStore> other;
    ASSERT_EQ(other.CoCreateInstance(CLSID_ObjectStore, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    ULONG handle = 0;
    EXPECT_EQ(other->openObject(id, accessUnknown, &handle), kSharingViolation);
    ASSERT_EQ(store_->closeObject(&exclusive), S_OK);

    // The rule holds the other way round too: an open shared handle blocks an exclusive open until
    // it is closed.
    ULONG shared = Open(id, accessUnknown);
    EXPECT_EQ(other->openObject(id, accessXLock, &handle), kSharingViolation);
    ASSERT_EQ(store_->closeObject(&shared), S_OK);
    ASSERT_EQ(other->openObject(id, accessXLock, &handle), S_OK);
    EXPECT_EQ(other->closeObject(&handle), S_OK);
    // No handle is open at this point, so the refusal comes from the access value and not from a
    // sharing conflict.
    EXPECT_EQ(store_->openObject(id, static_cast<AccessTypeT>(5), &handle), E_INVALIDARG);
}

// The scanner's exclusive open fails while the writer in another process
// still holds the object; the writer's bytes are in the file at once.
TEST_F(ObjectStoreTest, TheExclusiveOpenFailsWhileAWriterInAnotherProcessHoldsTheObject)
{
    const GUID id = Create();
    HeldInAnotherProcess writer(id, 4321);
    // Waiting for this line matters: without it the opens below could run before the helper has
    // taken the object, and succeed.
    ASSERT_EQ(writer.FirstLine(), "held");
    ULONG handle = 0;
    EXPECT_EQ(store_->openObject(id, accessXLock, &handle), kSharingViolation);
    EXPECT_EQ(store_->openObject(id, accessUnknown, &handle), kSharingViolation);
    EXPECT_EQ(Info(id).len, 4321u);
    // Release returns after the helper has exited, so its hold is gone before the next open.
    ASSERT_EQ(writer.Release(), 0);
    ASSERT_EQ(store_->openObject(id, accessXLock, &handle), S_OK);
    EXPECT_EQ(Read(handle, 10), "xxxxxxxxxx");
    EXPECT_EQ(store_->closeObject(&handle), S_OK);
}

TEST_F(ObjectStoreTest, ObjectInfoGivesTheCurrentLengthAndTheAbsoluteFile)
{
    const GUID id = Create();
    ULONG handle = Open(id);
    Write(handle, std::string(1000, 'a'));
    std::string physical;
    ObjectInfoT info = Info(id, &physical);
    EXPECT_EQ(info.id, id);
    EXPECT_EQ(info.len, 1000u);
    // The write continues at position 1000, and the new length of 1001 must show while the handle
    // is still open.
    Write(handle, "b");
    EXPECT_EQ(Info(id).len, 1001u);
    ASSERT_EQ(store_->closeObject(&handle), S_OK);

    EXPECT_EQ(physical.front(), '/');
    EXPECT_EQ(std::filesystem::path(physical).filename().string(), platform::GuidToAnsi(id));
    // Position 0 means that the path begins with the root folder.
    EXPECT_EQ(physical.find(root_.path()), 0u) << physical;  // the default store folder is under the machine root
    struct stat file {};
    ASSERT_EQ(stat(physical.c_str(), &file), 0);
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_EQ(static_cast<ULONGLONG>(file.st_size), 1001u);
    ObjectInfoT missing{};
    EXPECT_EQ(store_->getObjectInfo(GUID{}, &missing), kNotFound);
}

// deleteObject takes the name at once; a handle already open keeps its data
// until it is closed.
TEST_F(ObjectStoreTest, DeletingAnOpenObjectTakesItsNameAtOnce)
{
    const GUID id = Create();
    std::string physical;
    ULONG handle = Open(id);
    Write(handle, "still here");
    // The path must be fetched before the deletion, since getObjectInfo no longer finds the object
    // afterwards.
    Info(id, &physical);
    EXPECT_EQ(store_->deleteObject(id), S_OK);
    EXPECT_FALSE(std::filesystem::exists(physical));
    ULONG other = 0;
    EXPECT_EQ(store_->openObject(id, accessUnknown, &other), kNotFound);
    ObjectInfoT info{};
    EXPECT_EQ(store_->getObjectInfo(id, &info), kNotFound);
    // The write left the position at 10, the end of the data, so without this seek the read would
    // return nothing.
    SeekTo(handle, 0, 0);
    EXPECT_EQ(Read(handle, 100), "still here");
    EXPECT_EQ(store_->closeObject(&handle), S_OK);
    EXPECT_EQ(store_->deleteObject(id), kNotFound);
}

TEST_F(ObjectStoreTest, TheStoreFolderComesFromTheConfigurationWhenTheStoreIsMade)
{
    CComPtr<ICfgMgr> cfg;
    ASSERT_EQ(cfg.CoCreateInstance(CLSID_CfgMgr, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    CComPtr<IObjectStoreCfg> setting = Subset<IObjectStoreCfg>(cfg, PSS_Store, requestWrite);
    ASSERT_TRUE(setting);
    CComBSTR folder(u"d:\\queue\\objects");
    ASSERT_EQ(setting->setStoreFolder(folder), S_OK);
    // The commit has to come before the new store is created. The fixture's store_ was made
    // earlier, in SetUp, so the test uses a store of its own.
    ASSERT_EQ(cfg->commitObject(setting), S_OK);

    CComPtr<IObjectStore> store;
    ASSERT_EQ(store.CoCreateInstance(CLSID_ObjectStore, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    GUID id{};
    ASSERT_EQ(store->createObject(1, &id), S_OK);
    ObjectInfoT info{};
    ASSERT_EQ(store->getObjectInfo(id, &info), S_OK);
    const std::string physical = platform::Narrow(std::u16string_view(info.physicalName, SysStringLen(info.physicalName)));
    SysFreeString(info.physicalName);
    // The drive letter becomes a folder below the test root: d:\queue\objects turns into
    // drive_d/queue/objects. The test does not create that folder itself, yet finds it with access
    // for the owner only.
    EXPECT_EQ(physical, root_ / ("drive_d/queue/objects/" + platform::GuidToAnsi(id)));
    struct stat created {};
    ASSERT_EQ(stat((root_ / "drive_d/queue/objects").c_str(), &created), 0);
    EXPECT_EQ(created.st_mode & 0777, 0700u);
    EXPECT_EQ(store->deleteObject(id), S_OK);
}

TEST_F(ObjectStoreTest, TheOtherStreamSlotsAnswerNotImplemented)
{
    const GUID id = Create();
    // A valid open handle is used, so E_NOTIMPL cannot be mistaken for the answer to a bad handle.
    ULONG handle = Open(id);
    ULARGE_INTEGER size{};
    StoreStatT stat{};
    CComPtr<IStream4Store> clone;
    EXPECT_EQ(stream_->SetSize(handle, size), E_NOTIMPL);
    EXPECT_EQ(stream_->CopyTo(handle, stream_, handle, size, nullptr, nullptr), E_NOTIMPL);
    EXPECT_EQ(stream_->Commit(handle, 0), E_NOTIMPL);
    EXPECT_EQ(stream_->Revert(handle), E_NOTIMPL);
    EXPECT_EQ(stream_->LockRegion(handle, size, size, 0), E_NOTIMPL);
    EXPECT_EQ(stream_->UnlockRegion(handle, size, size, 0), E_NOTIMPL);
    EXPECT_EQ(stream_->Stat(handle, &stat, 0), E_NOTIMPL);
    EXPECT_EQ(stream_->Clone(handle, &clone), E_NOTIMPL);
    EXPECT_EQ(store_->closeObject(&handle), S_OK);
}

// The service's start-up step: objects of an earlier run go, an object held
// open and files that are not objects stay.
TEST_F(ObjectStoreTest, PurgeRemovesLeftoverObjectsOnly)
{
    const GUID leftover1 = Create(), leftover2 = Create(), held = Create();
    std::string physical;
    Info(leftover1, &physical);
    // The store folder is taken from an object's own path, so the extra file lands beside the
    // objects whatever the configuration says.
    const std::filesystem::path folder = std::filesystem::path(physical).parent_path();
    testsupport::WriteFile((folder / "notes.txt").string(), "not an object");
    // Only this open handle sets the third object apart from the two leftovers.
    ULONG handle = Open(held, accessUnknown);

    HMODULE vault = LoadLibraryW(outsidetest::RealLibraryPath("libvaultserver.so").c_str());
    ASSERT_NE(vault, nullptr);
    auto purge = reinterpret_cast<PurgeStoreFunction>(GetProcAddress(vault, kPurgeStoreExport));
    ASSERT_NE(purge, nullptr);
    ULONG removed = 0;
    EXPECT_EQ(purge(&removed), S_OK);
    // The function pointer must not be used after this call; it gives back the reference taken by
    // LoadLibraryW.
    FreeLibrary(vault);

    // Two of the four files count: the held object and notes.txt are neither removed nor included
    // in the number.
    EXPECT_EQ(removed, 2u);
    ObjectInfoT info{};
    EXPECT_EQ(store_->getObjectInfo(leftover1, &info), kNotFound);
    EXPECT_EQ(store_->getObjectInfo(leftover2, &info), kNotFound);
    EXPECT_EQ(Info(held).id, held);
    EXPECT_TRUE(std::filesystem::exists(folder / "notes.txt"));
    EXPECT_EQ(store_->closeObject(&handle), S_OK);
}

}  // namespace
