// The registry across processes: a commit of one process is seen by the
// next call of another, writers of two processes lose nothing, and a writer
// killed at any moment leaves a registry that reads well.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "RegistryTestSupport.h"

namespace {

using namespace registrytest;

constexpr int kWaitMillis = 60000;

// A child process that runs `body` and exits with its result; the parent's
// gtest state is left alone (no assertions run in the child).
pid_t Fork(const std::function<int()>& body)
{
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    return pid;
}

int Wait(pid_t pid)
{
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Reads one byte from `fd` within the time-out; false at end or time-out.
bool ReadByte(int fd)
{
    pollfd entry{fd, POLLIN, 0};
    char byte;
    return ::poll(&entry, 1, kWaitMillis) == 1 && ::read(fd, &byte, 1) == 1;
}

class RegistryProcesses : public RegistryTest {};

TEST_F(RegistryProcesses, AnotherProcessesCommitIsSeenAtTheNextCall)
{
    Key key;
    Create(key, u"SOFTWARE\\UbraTest");
    ASSERT_EQ(Set(key.get(), u"status", REG_DWORD, Dword(5)), LONG(ERROR_SUCCESS));
    Key doomed;
    Create(doomed, u"SOFTWARE\\UbraTest\\Doomed");
    ASSERT_EQ(GetDword(key.get(), u"status"), 5u);

    const pid_t child = Fork([] {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\UbraTest", 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return 1;
        const DWORD one = 1;
        if (RegSetValueExW(key, u"status", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4) != ERROR_SUCCESS) return 2;
        if (RegDeleteKeyW(key, u"Doomed") != ERROR_SUCCESS) return 3;
        RegCloseKey(key);
        return 0;
    });
    ASSERT_EQ(Wait(child), 0);
    EXPECT_EQ(GetDword(key.get(), u"status"), 1u);
    EXPECT_EQ(Set(doomed.get(), u"x", REG_DWORD, Dword(1)), LONG(ERROR_KEY_DELETED));

    // The real tool, as a person would run it.
    const std::string command = testsupport::ProgramPath("platform") +
                                " reg add 'HKLM\\SOFTWARE\\UbraTest' /v status /t REG_DWORD /d 7 /f";
    ASSERT_EQ(testsupport::RunCommand(command), 0);
    EXPECT_EQ(GetDword(key.get(), u"status"), 7u);
}

TEST_F(RegistryProcesses, ConcurrentWritersOfTwoProcessesLoseNothing)
{
    constexpr int kRounds = 40;
    Key key;
    Create(key, u"SOFTWARE\\UbraTest");
    ASSERT_EQ(Set(key.get(), u"counter", REG_DWORD, Dword(0)), LONG(ERROR_SUCCESS));
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    const auto writer = [&](int which) {
        return [&, which] {
            ::close(start[1]);
            char byte;
            if (::read(start[0], &byte, 1) != 0) return 9;  // both start when the pipe closes
            HKEY key = nullptr;
            if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\UbraTest", 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return 1;
            for (int i = 0; i < kRounds; ++i) {
                const std::u16string name = platform::Widen("p" + std::to_string(which) + "-" + std::to_string(i));
                const DWORD value = DWORD(i);
                if (RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4) !=
                    ERROR_SUCCESS) {
                    return 2;
                }
                // Read, add one, write back: only serialised writers keep every increment.
                const LONG status = platform::RunRegistryTransaction([&] {
                    DWORD counter = 0, size = 4;
                    LONG result = RegQueryValueExW(key, u"counter", nullptr, nullptr,
                                                   reinterpret_cast<BYTE*>(&counter), &size);
                    ++counter;
                    if (result == ERROR_SUCCESS) {
                        result = RegSetValueExW(key, u"counter", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&counter), 4);
                    }
                    return result;
                });
                if (status != ERROR_SUCCESS) return 3;
            }
            RegCloseKey(key);
            return 0;
        };
    };
    const pid_t first = Fork(writer(1));
    const pid_t second = Fork(writer(2));
    ::close(start[0]);
    ::close(start[1]);
    EXPECT_EQ(Wait(first), 0);
    EXPECT_EQ(Wait(second), 0);

    EXPECT_EQ(GetDword(key.get(), u"counter"), DWORD(2 * kRounds));
    DWORD values = 0;
    ASSERT_EQ(RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                               nullptr, nullptr, nullptr),
              LONG(ERROR_SUCCESS));
    EXPECT_EQ(values, DWORD(2 * kRounds + 1));
    for (int which = 1; which <= 2; ++which) {
        for (int i = 0; i < kRounds; ++i) {
            const std::u16string name = platform::Widen("p" + std::to_string(which) + "-" + std::to_string(i));
            EXPECT_EQ(GetDword(key.get(), name.c_str()), DWORD(i)) << platform::Narrow(name);
        }
    }
}

TEST_F(RegistryProcesses, AWriterKilledMidWriteLeavesAWholeRegistry)
{
    constexpr size_t kBlobBytes = 256 * 1024;
    Key key;
    Create(key, u"SOFTWARE\\UbraTest");
    // What a writer that crashed before its rename leaves behind.
    testsupport::WriteFile(platform::RegistryFilePath() + ".new", "registry-format 1\n[HKEY_LOCAL_MA");

    DWORD lastSeen = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        int progress[2];
        ASSERT_EQ(::pipe(progress), 0);
        const pid_t child = Fork([&] {
            ::close(progress[0]);
            HKEY key = nullptr;
            if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\UbraTest", 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return 1;
            for (DWORD sequence = lastSeen + 1;; ++sequence) {
                // A large value and its sequence number as one change.
                const std::vector<BYTE> blob(kBlobBytes, BYTE(sequence));
                const LONG status = platform::RunRegistryTransaction([&] {
                    LONG result = RegSetValueExW(key, u"blob", 0, REG_BINARY, blob.data(), DWORD(blob.size()));
                    if (result == ERROR_SUCCESS) {
                        result = RegSetValueExW(key, u"sequence", 0, REG_DWORD,
                                                reinterpret_cast<const BYTE*>(&sequence), 4);
                    }
                    return result;
                });
                if (status != ERROR_SUCCESS || ::write(progress[1], "+", 1) != 1) return 2;
            }
        });
        ::close(progress[1]);
        // Read while a few commits land: every read sees one whole commit.
        int commits = 0, torn = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMillis);
        while (commits < 3 && std::chrono::steady_clock::now() < deadline) {
            pollfd entry{progress[0], POLLIN, 0};
            if (::poll(&entry, 1, 0) == 1) {
                if (!ReadByte(progress[0])) break;  // the writer stopped
                ++commits;
            }
            DWORD type = 0;
            std::vector<BYTE> blob;
            const LONG status = Get(key.get(), u"blob", type, blob);
            if (status == ERROR_FILE_NOT_FOUND) continue;  // before the first commit
            if (status != ERROR_SUCCESS || blob.size() != kBlobBytes ||
                std::count(blob.begin(), blob.end(), blob[0]) != std::ptrdiff_t(kBlobBytes)) {
                ++torn;
            }
        }
        // Then kill the writer wherever it is.
        ::kill(child, SIGKILL);
        EXPECT_EQ(Wait(child), 128 + SIGKILL);
        ::close(progress[0]);
        ASSERT_EQ(commits, 3) << "the writer stopped";
        EXPECT_EQ(torn, 0) << "reads saw a registry file in the making";

        EXPECT_EQ(platform::RegistryProblem(), "");
        const DWORD sequence = GetDword(key.get(), u"sequence");
        EXPECT_GE(sequence, lastSeen + 3);
        DWORD type = 0;
        std::vector<BYTE> blob;
        ASSERT_EQ(Get(key.get(), u"blob", type, blob), LONG(ERROR_SUCCESS));
        EXPECT_EQ(blob, std::vector<BYTE>(kBlobBytes, BYTE(sequence))) << "blob and sequence of one commit";
        lastSeen = sequence;
    }
    // The registry still takes changes after the crashes.
    EXPECT_EQ(Set(key.get(), u"after", REG_DWORD, Dword(1)), LONG(ERROR_SUCCESS));
    ReplaceRegistryFile();
    EXPECT_EQ(GetDword(key.get(), u"after"), 1u);
}

}  // namespace
