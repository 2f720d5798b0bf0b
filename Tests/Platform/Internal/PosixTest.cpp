/*
 * Checks the POSIX helpers against real files, pipes, sockets and locks. The replacement tests
 * look at the bytes, the mode, the inode and the folder's listing, so a leftover temporary file
 * shows up as an extra name. The I/O tests feed the retry and transfer loops with scripted steps,
 * then move real data and cut the peer off. The lock tests ask for the lock through separate
 * opens, from this process and from a forked one, and read the kernel's lock table to see a
 * waiter.
 */
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Internal/Posix.h"
#include "TestRoot.h"
#include "WaitUntil.h"

namespace {

using platform::posix::Durability;
using platform::posix::MachineLock;
using platform::posix::ReplaceFileAtomically;
using platform::posix::ScopedFd;
using testsupport::ReadFile;
using testsupport::WriteFile;

class PosixTest : public testsupport::PlatformTest {
protected:
    std::string path(const std::string& name) const { return root_ / name; }
    // Every name in the root's folder: a replacement leaves nothing behind.
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto& entry : std::filesystem::directory_iterator(root_.path()))
            out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

mode_t ModeOf(const std::string& path)
{
    struct stat info {};
    // A failed stat also gives 0, so a missing file fails a comparison with any of the modes used
    // here.
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

struct Replacement {
    const char* name;
    bool existing;       // a file is there before
    mode_t umaskValue;   // the process's umask during the call
    mode_t mode;
    Durability durability;
};

class Replacements : public PosixTest, public ::testing::WithParamInterface<Replacement> {};

TEST_P(Replacements, TheNameHoldsTheNewBytesWithExactlyTheModeAndNothingElseIsLeft)
{
    const Replacement& c = GetParam();
    const std::string file = path("target");
    if (c.existing) WriteFile(file, "the old content, longer than the new one");
    // The umask belongs to the whole process, so it is put back right after the call, before an
    // assertion can leave the test.
    const mode_t saved = ::umask(c.umaskValue);
    const DWORD error = ReplaceFileAtomically(file, "new", c.mode, c.durability);
    ::umask(saved);
    ASSERT_EQ(error, DWORD(ERROR_SUCCESS));
    EXPECT_EQ(ReadFile(file), "new");
    EXPECT_EQ(ModeOf(file), c.mode);
    EXPECT_EQ(names(), std::vector<std::string>({"target"}));
}

// A plain create under umask 077 would turn 0644 into 0600 (0644 & ~077), so the strict case
// passes only if the mode is set regardless of the umask.
INSTANTIATE_TEST_SUITE_P(Cases, Replacements,
                         ::testing::Values(Replacement{"fresh_0600", false, 022, 0600, Durability::Flushed},
                                           Replacement{"over_old_0644", true, 022, 0644, Durability::Flushed},
                                           Replacement{"strict_umask_keeps_0644", true, 077, 0644, Durability::Flushed},
                                           Replacement{"volatile_record", true, 022, 0644, Durability::Volatile}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PosixTest, AFailedReplacementLeavesTheOldFileAndNoTemporary)
{
    // A folder in the file's place cannot be renamed over; the folder's absence
    // fails before anything is written.
    const std::string folder = path("occupied");
    std::filesystem::create_directories(folder + "/inside");
    EXPECT_EQ(ReplaceFileAtomically(folder, "x", 0644), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(std::filesystem::is_directory(folder + "/inside"));
    EXPECT_EQ(ReplaceFileAtomically(path("missing/file"), "x", 0644), DWORD(ERROR_FILE_NOT_FOUND));
    // "missing" is not in the list either: the failed call did not create the folder.
    EXPECT_EQ(names(), std::vector<std::string>({"occupied"}));
}

TEST_F(PosixTest, AReaderOfTheOldFileKeepsItAndTheKeptDescriptorIsTheNewFile)
{
    const std::string file = path("target");
    WriteFile(file, "old");
    // Opened before the replacement, so it stays on the old inode, which lives on without a name
    // until this descriptor closes.
    const ScopedFd reader(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(reader);
    ScopedFd kept;
    ASSERT_EQ(ReplaceFileAtomically(file, "new", 0644, Durability::Flushed, &kept), DWORD(ERROR_SUCCESS));
    char old[4] = {};
    ASSERT_TRUE(platform::posix::ReadExact(reader.get(), old, 3));
    EXPECT_STREQ(old, "old");
    struct stat named {}, held {};
    ASSERT_EQ(::stat(file.c_str(), &named), 0);
    ASSERT_EQ(::fstat(kept.get(), &held), 0);
    // Equal inodes mean the kept descriptor is the very file that now has the name, not a second
    // copy of it.
    EXPECT_EQ(named.st_ino, held.st_ino);
}

TEST_F(PosixTest, ConcurrentReplacementsAreSeenWholeOrNotAtAll)
{
    const std::string file = path("target");
    // The lengths and the letters differ, so a truncated file or a mix of both writes equals
    // neither string.
    const std::string a(200000, 'a'), b(300000, 'b');
    ASSERT_EQ(ReplaceFileAtomically(file, a, 0644, Durability::Volatile), DWORD(ERROR_SUCCESS));
    std::atomic<bool> done{false};
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < 100; ++i)
                EXPECT_EQ(ReplaceFileAtomically(file, w ? b : a, 0644, Durability::Volatile), DWORD(ERROR_SUCCESS));
        });
    }
    std::thread reader([&] {
        while (!done) {
            const std::string seen = ReadFile(file);
            ASSERT_TRUE(seen == a || seen == b) << "a reader saw " << seen.size() << " bytes";
        }
    });
    // The reader is told to stop only after both writers have finished, so it keeps looking for as
    // long as replacements are going on.
    for (auto& writer : writers) writer.join();
    done = true;
    reader.join();
    EXPECT_EQ(names(), std::vector<std::string>({"target"}));
}

TEST(PosixIo, RetryOnEintrRetriesOnlyAfterASignal)
{
    int calls = 0;
    EXPECT_EQ(platform::posix::RetryOnEintr([&] {
                  // Calls 1 and 2 fail with EINTR and call 3 returns 5. The count is raised here,
                  // before the next line compares it.
                  errno = ++calls < 3 ? EINTR : 0;
                  return calls < 3 ? -1 : 5;
              }),
              5);
    EXPECT_EQ(calls, 3);
    calls = 0;
    EXPECT_EQ(platform::posix::RetryOnEintr([&] {
                  ++calls;
                  // Any other error must come back at once, hence a single call.
                  errno = EAGAIN;
                  return -1;
              }),
              -1);
    EXPECT_EQ(calls, 1);
}

TEST(PosixIo, TransferAllStepsUntilAllIsMovedOrTheEnd)
{
    size_t moved = 0;
    std::string out;
    const std::string in = "abcdefg";
    // One byte a step, with a signal in between.
    bool interrupted = false;
    EXPECT_TRUE(platform::posix::TransferAll(in.size(), moved, [&](size_t at, size_t) -> ssize_t {
        // The signal comes once, at offset 3. The step must be repeated with the same offset, or
        // `out` would lose or double the 'd'.
        if (at == 3 && !interrupted) {
            interrupted = true;
            errno = EINTR;
            return -1;
        }
        out += in[at];
        return 1;
    }));
    EXPECT_EQ(moved, in.size());
    EXPECT_EQ(out, in);
    // Steps of 2 at offsets 0 and 2, then 0 at offset 4: the call succeeds with 4 of 10 moved, so
    // a caller must compare `moved` to notice a short transfer. `moved` still holds 7 from the
    // call above, so 4 also shows that it starts afresh.
    EXPECT_TRUE(platform::posix::TransferAll(10, moved, [&](size_t at, size_t) -> ssize_t { return at < 4 ? 2 : 0; }));
    EXPECT_EQ(moved, 4u) << "the end of a file stops the transfer";
    EXPECT_FALSE(platform::posix::TransferAll(10, moved, [&](size_t, size_t) -> ssize_t {
        errno = EBADF;
        return -1;
    }));
    EXPECT_EQ(errno, EBADF);
}

TEST(PosixIo, WriteAllAndReadExactMoveMoreThanAPipeHoldsAtOnce)
{
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ScopedFd readEnd(fds[0]), writeEnd(fds[1]);
    // 1 MiB is far more than a pipe's usual 64 KiB, so the reader needs its own thread; otherwise
    // WriteAll would block for good.
    std::string sent(1 << 20, '\0');
    // 7 is odd, so the pattern repeats only every 256 bytes, and a piece lost or shifted by any
    // other distance is noticed.
    for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7);
    std::string received(sent.size(), '\0');
    std::thread reader([&] { EXPECT_TRUE(platform::posix::ReadExact(readEnd.get(), received.data(), received.size())); });
    EXPECT_TRUE(platform::posix::WriteAll(writeEnd.get(), sent));
    reader.join();
    EXPECT_EQ(received, sent);
    // The end of the stream appears only when the last write end is closed; with it open, the read
    // below would wait forever.
    writeEnd.reset();
    char more = 0;
    EXPECT_FALSE(platform::posix::ReadExact(readEnd.get(), &more, 1));
    EXPECT_EQ(errno, EIO) << "an early end is EIO";
}

TEST(PosixIo, SendAllToAPeerThatHasGoneFailsWithoutASignal)
{
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    ScopedFd mine(fds[0]);
    // The temporary takes ownership of the second descriptor and closes it at once, leaving `mine`
    // without a peer.
    ScopedFd(fds[1]).reset();
    const std::string bytes(1000, 'x');
    // SIGPIPE is left as it is: a send that raised it would end the test.
    EXPECT_FALSE(platform::posix::SendAll(mine.get(), bytes.data(), bytes.size()));
    EXPECT_EQ(errno, EPIPE);
}

TEST_F(PosixTest, ReadAllStopsBeyondItsLimit)
{
    const std::string file = path("data");
    WriteFile(file, std::string(100000, 'z'));
    const ScopedFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    std::string text;
    EXPECT_TRUE(platform::posix::ReadAll(fd.get(), text, 100000));
    EXPECT_EQ(text.size(), 100000u);
    // The first read left the offset at the end of the file, where a second one would find nothing
    // to exceed the limit.
    ASSERT_EQ(::lseek(fd.get(), 0, SEEK_SET), 0);
    text.clear();
    // The limit is inclusive: 100000 bytes fit into 100000, but not into 99999.
    EXPECT_FALSE(platform::posix::ReadAll(fd.get(), text, 99999));
    EXPECT_EQ(errno, EFBIG);
}

TEST_F(PosixTest, ScopedFdClosesItsDescriptor)
{
    int fd = -1;
    {
        const ScopedFd file(::open(root_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        fd = file.get();
        ASSERT_GE(fd, 0);
    }
    // The number is out of use only while nothing else opens a file, so this check comes directly
    // after the scope.
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
}

// Whether another open of `path` can take the lock now, without waiting.
bool FreeFromHere(const std::string& path)
{
    // A flock belongs to an open file description, so a new open competes even with a holder in
    // the same process. If the lock is won, it is dropped again when `other` closes on return.
    const ScopedFd other(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    return other && ::flock(other.get(), LOCK_EX | LOCK_NB) == 0;
}

// The same, asked by a second process.
bool FreeFromAnotherProcess(const std::string& path)
{
    const pid_t child = ::fork();
    // The child opens the file anew instead of using the inherited descriptor, which would share
    // the parent's lock. _exit skips the test program's exit handlers and its buffered output.
    if (child == 0) _exit(FreeFromHere(path) ? 0 : 1);
    int status = 0;
    platform::posix::RetryOnEintr([&] { return ::waitpid(child, &status, 0); });
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(PosixTest, AMachineLockExcludesEveryOtherHolderUntilReleased)
{
    const std::string file = path("commit.lock");
    MachineLock lock;
    ASSERT_EQ(lock.acquire(file, 0600), DWORD(ERROR_SUCCESS));
    EXPECT_TRUE(lock.held());
    EXPECT_EQ(ModeOf(file), mode_t(0600));
    EXPECT_FALSE(FreeFromHere(file)) << "another descriptor of this process";
    EXPECT_FALSE(FreeFromAnotherProcess(file));
    MachineLock moved(std::move(lock));
    EXPECT_FALSE(FreeFromHere(file)) << "a moved lock is still held";
    moved.release();
    EXPECT_FALSE(moved.held());
    EXPECT_TRUE(FreeFromHere(file));
    EXPECT_TRUE(FreeFromAnotherProcess(file));
    // acquire creates the lock file, as above, but not the folder it lies in.
    EXPECT_EQ(MachineLock().acquire(path("missing/commit.lock"), 0600), DWORD(ERROR_FILE_NOT_FOUND));
}

// Whether the kernel lists a process blocked on a flock of the file `inode`.
bool SomeoneWaitsFor(ino_t inode)
{
    const std::string locks = ReadFile("/proc/locks");
    // The colon and the space bound the number, so inode 12 matches neither 112 nor 123.
    const std::string tail = ":" + std::to_string(inode) + " ";
    size_t at = 0;
    // The kernel marks a blocked request with "->", so the holder's own line is passed over. Each
    // hit is searched only up to its line's end.
    while ((at = locks.find("-> FLOCK", at)) != std::string::npos) {
        const size_t end = locks.find('\n', at);
        if (locks.substr(at, end - at).find(tail) != std::string::npos) return true;
        at = end;
    }
    return false;
}

TEST_F(PosixTest, ASecondAcquireWaitsForTheFirstRelease)
{
    const std::string file = path("commit.lock");
    MachineLock first;
    ASSERT_EQ(first.acquire(file, 0644), DWORD(ERROR_SUCCESS));
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    std::atomic<bool> acquired{false};
    std::thread second([&] {
        MachineLock lock;
        EXPECT_EQ(lock.acquire(file, 0644), DWORD(ERROR_SUCCESS));
        acquired = true;
    });
    // Without this wait the check below could pass merely because the thread had not reached
    // acquire yet.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return SomeoneWaitsFor(info.st_ino); }))
        << "the second acquire waits in the kernel";
    EXPECT_FALSE(acquired.load());
    first.release();
    second.join();
    EXPECT_TRUE(acquired.load());
}

}  // namespace
