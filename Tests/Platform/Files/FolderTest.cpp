// Copies, moves, folders, searches with wildcards, temporary names, the current
// folder and full paths.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <vector>

#include "FilesTestSupport.h"

namespace {

using namespace filestest;

class Folders : public testsupport::PlatformTest {
protected:
    // Returns the names in the order the search yields them, which matters because callers compare
    // whole vectors. No match gives an empty list with the reason in error; success sets error to
    // 0.
    std::vector<std::string> find(const std::string& pattern, DWORD* error = nullptr)
    {
        std::vector<std::string> names;
        WIN32_FIND_DATAW data{};
        const HANDLE search = FindFirstFileW(W(pattern).c_str(), &data);
        if (search == INVALID_HANDLE_VALUE) {
            // Taken at once, before another call can replace it.
            if (error != nullptr) *error = GetLastError();
            return names;
        }
        do {
            std::string name = platform::Narrow(data.cFileName);
            // The slash lets the expected lists tell folders from files.
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) name += "/";
            names.push_back(name);
        } while (FindNextFileW(search, &data));
        // FindNextFileW returns false for real failures too; this code means the list simply
        // ended. It is checked before FindClose, which could change it.
        EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
        EXPECT_TRUE(FindClose(search));
        if (error != nullptr) *error = 0;
        return names;
    }
};

TEST_F(Folders, MoveAcrossFolders)
{
    const std::string from = root_ / "a/file.dat";
    const std::string to = root_ / "b/file.dat";
    testsupport::WriteFile(from, "payload");
    ASSERT_TRUE(CreateDirectoryW(W(root_ / "b").c_str(), nullptr));
    // Backslashes separate as well as slashes.
    std::string native = to;
    for (auto& c : native) c = c == '/' ? '\\' : c;
    ASSERT_TRUE(MoveFileW(W(from).c_str(), W(native).c_str())) << GetLastError();
    EXPECT_FALSE(testsupport::FileExists(from));
    EXPECT_EQ(testsupport::ReadFile(to), "payload");

    // Puts a new file in the source's place while the target still exists. The refused move must
    // leave "payload" there, and only the replacing move may bring "second".
    testsupport::WriteFile(from, "second");
    EXPECT_FALSE(MoveFileW(W(from).c_str(), W(to).c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(testsupport::ReadFile(to), "payload");
    ASSERT_TRUE(MoveFileExW(W(from).c_str(), W(to).c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(testsupport::ReadFile(to), "second");
    // The source went with the last move. Its absence is reported, although the target exists as
    // well.
    EXPECT_FALSE(MoveFileW(W(from).c_str(), W(to).c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(Folders, MoveToAnotherFileSystemCopies)
{
    struct stat here {}, shm {};
    // Different device numbers mean different file systems. When they are equal a plain rename
    // would do, and the copying would go untested.
    if (::stat(root_.path().c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev) {
        GTEST_SKIP() << "no second file system to move to";
    }
    testsupport::TestRoot other;  // only for a unique name
    // The target lies outside the test root, so the test unlinks it itself at the end.
    const std::string to = "/dev/shm/" + std::filesystem::path(other.path()).filename().string() + ".moved";
    const std::string from = root_ / "local.dat";
    testsupport::WriteFile(from, "travels");
    // A rename cannot cross file systems. Without leave to copy, the move fails and the source
    // stays for the next attempt.
    EXPECT_FALSE(MoveFileExW(W(from).c_str(), W(to).c_str(), 0));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SAME_DEVICE);
    // The move becomes a copy followed by deleting the source, so both ends are checked.
    ASSERT_TRUE(MoveFileExW(W(from).c_str(), W(to).c_str(), MOVEFILE_COPY_ALLOWED)) << GetLastError();
    EXPECT_FALSE(testsupport::FileExists(from));
    EXPECT_EQ(testsupport::ReadFile(to), "travels");
    ::unlink(to.c_str());
}

TEST_F(Folders, CopyDeleteAndFolders)
{
    const std::string source = root_ / "src.set";
    const std::string copy = root_ / "copy.set";
    testsupport::WriteFile(source, "bases");
    // TRUE means fail if the target exists; here there is none yet.
    ASSERT_TRUE(CopyFileW(W(source).c_str(), W(copy).c_str(), TRUE));
    EXPECT_EQ(testsupport::ReadFile(copy), "bases");
    // New content, so that reading the copy shows whether the next two calls replaced it.
    testsupport::WriteFile(source, "newer");
    EXPECT_FALSE(CopyFileW(W(source).c_str(), W(copy).c_str(), TRUE));
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    ASSERT_TRUE(CopyFileW(W(source).c_str(), W(copy).c_str(), FALSE));
    EXPECT_EQ(testsupport::ReadFile(copy), "newer");
    EXPECT_FALSE(CopyFileW(W(source).c_str(), W(source).c_str(), FALSE)) << "a file never overwrites itself";
    // Opening the target for truncation before noticing that both names are one file would have
    // emptied it.
    EXPECT_EQ(testsupport::ReadFile(source), "newer");
    EXPECT_FALSE(CopyFileW(W(root_ / "none").c_str(), W(copy).c_str(), FALSE));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    const std::string folder = root_ / "ZTBBAKCUP";
    ASSERT_TRUE(CreateDirectoryW(W(folder).c_str(), nullptr));
    EXPECT_FALSE(CreateDirectoryW(W(folder).c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // Only the last part of a path is created; the missing parent "x" is not made along with it.
    EXPECT_FALSE(CreateDirectoryW(W(root_ / "x/y").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(GetFileAttributesW(W(folder).c_str()) & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
    // One file inside is enough to make the folder impossible to remove.
    ASSERT_TRUE(CopyFileW(W(source).c_str(), W(folder + "/in.set").c_str(), FALSE));
    EXPECT_FALSE(RemoveDirectoryW(W(folder).c_str()));
    EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
    // Each call refuses the other's kind: DeleteFileW answers ERROR_ACCESS_DENIED for a folder,
    // and RemoveDirectoryW answers ERROR_DIRECTORY for a file.
    EXPECT_FALSE(DeleteFileW(W(folder).c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(RemoveDirectoryW(W(source).c_str()));
    EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
    ASSERT_TRUE(DeleteFileW(W(folder + "/in.set").c_str()));
    EXPECT_FALSE(DeleteFileW(W(folder + "/in.set").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(RemoveDirectoryW(W(folder).c_str()));
    EXPECT_EQ(GetFileAttributesW(W(folder).c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(Folders, FindWithWildcards)
{
    for (const char* name : {"a.set", "B.SET", "c.txt", "noext", "daily.avc.bak"}) {
        // Each file holds its own name, so c.txt is 5 bytes long, the size checked at the end.
        testsupport::WriteFile(root_ / (std::string("db/") + name), name);
    }
    ASSERT_TRUE(CreateDirectoryW(W(root_ / "db/sub").c_str(), nullptr));
    struct Case {
        const char* pattern;
        std::vector<std::string> names;
    };
    // "*.*" finds the same as "*", including names without a dot, and "noext.*" finds "noext",
    // both old DOS rules. The order ignores case: by byte value B.SET would come before a.set. The
    // "." and ".." entries appear only where the pattern matches them.
    const Case cases[] = {
        {"*.set", {"a.set", "B.SET"}},
        {"*.SeT", {"a.set", "B.SET"}},
        {"*.*", {"./", "../", "a.set", "B.SET", "c.txt", "daily.avc.bak", "noext", "sub/"}},
        {"*", {"./", "../", "a.set", "B.SET", "c.txt", "daily.avc.bak", "noext", "sub/"}},
        {"?.txt", {"c.txt"}},
        {"?.t?t", {"c.txt"}},
        {"noext.*", {"noext"}},
        {"*.avc*", {"daily.avc.bak"}},
        {"c.txt", {"c.txt"}},
        {"sub", {"sub/"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(find(root_ / (std::string("db\\") + c.pattern)), c.names);
    }
    DWORD error = 0;
    // Nothing matching in an existing folder is ERROR_FILE_NOT_FOUND; a missing folder is
    // ERROR_PATH_NOT_FOUND.
    EXPECT_TRUE(find(root_ / "db/*.none", &error).empty());
    EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(find(root_ / "nodb/*.*", &error).empty());
    EXPECT_EQ(error, ERROR_PATH_NOT_FOUND);

    WIN32_FIND_DATAW data{};
    const HANDLE search = FindFirstFileW(W(root_ / "db/c.txt").c_str(), &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.nFileSizeLow, 5u);
    EXPECT_EQ(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    FindClose(search);
}

TEST_F(Folders, TempPathAndNames)
{
    WCHAR path[MAX_PATH];
    const DWORD length = GetTempPathW(MAX_PATH, path);
    ASSERT_GT(length, 0u);
    const std::string temp = platform::Narrow(path);
    // rfind with position 0 is a prefix test: the temporary folder must lie inside the test root.
    EXPECT_EQ(temp.rfind(root_.path(), 0), 0u) << temp;
    EXPECT_EQ(temp.back(), '/');
    // On success the length leaves out the terminator; the size needed counts it, hence one more.
    EXPECT_EQ(GetTempPathW(3, path), length + 1) << "a short buffer gets the size needed";

    std::set<std::string> names;
    WCHAR name[MAX_PATH];
    // Fetched again, because the call with the short buffer is not relied on to have kept the
    // path.
    ASSERT_TRUE(GetTempPathW(MAX_PATH, path));
    for (int i = 0; i < 50; ++i) {
        // With 0 the function picks the number itself and creates the file, which reserves the
        // name against the next round. Only three characters of the prefix are used, so "isfx"
        // gives names starting with "isf".
        const UINT unique = GetTempFileNameW(path, u"isfx", 0, name);
        ASSERT_NE(unique, 0u) << GetLastError();
        const std::string made = platform::Narrow(name);
        EXPECT_TRUE(testsupport::FileExists(made));
        EXPECT_EQ(made.rfind(temp + "isf", 0), 0u) << made;
        EXPECT_EQ(made.substr(made.size() - 4), ".TMP");
        names.insert(made);
    }
    EXPECT_EQ(names.size(), 50u);
    // A number given only makes the name.
    ASSERT_EQ(GetTempFileNameW(path, u"ist", 0x1A2B, name), 0x1A2Bu);
    // The number appears in hexadecimal: 0x1A2B becomes "1A2B" after the prefix.
    EXPECT_EQ(platform::Narrow(name), temp + "ist1A2B.TMP");
    EXPECT_FALSE(testsupport::FileExists(platform::Narrow(name)));
    EXPECT_EQ(GetTempFileNameW(W(root_ / "missing").c_str(), u"isf", 0, name), 0u);
    EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
}

TEST_F(Folders, CurrentFolderAndFullPaths)
{
    // The current folder belongs to the whole process, so the old one is kept and set again at the
    // end for later tests.
    WCHAR saved[4096];
    ASSERT_GT(GetCurrentDirectoryW(4096, saved), 0u);
    ASSERT_TRUE(CreateDirectoryW(W(root_ / "work").c_str(), nullptr));
    ASSERT_TRUE(SetCurrentDirectoryW(W(root_ / "work").c_str()));
    testsupport::WriteFile(root_ / "work/relative.txt", "here");
    EXPECT_NE(GetFileAttributesW(u"relative.txt"), INVALID_FILE_ATTRIBUTES);

    WCHAR full[4096];
    LPWSTR part = nullptr;
    // The path is worked out as text: "sub" does not exist, yet ".." cancels it and "." drops out.
    const DWORD length = GetFullPathNameW(u"sub\\..\\.\\relative.txt", 4096, full, &part);
    ASSERT_GT(length, 0u);
    EXPECT_EQ(platform::Narrow(full), root_ / "work/relative.txt");
    ASSERT_NE(part, nullptr);
    // The part pointer points into the full path, at its last component.
    EXPECT_EQ(platform::Narrow(part), "relative.txt");
    // The same full path as above, so the size needed is that length plus the terminator.
    EXPECT_EQ(GetFullPathNameW(u"relative.txt", 4, full, nullptr), length + 1);

    WCHAR current[4096];
    // The call fills the buffer and returns its length before the string is built from the two.
    EXPECT_EQ(platform::Narrow(std::u16string(current, GetCurrentDirectoryW(4096, current))), root_ / "work");
    EXPECT_FALSE(SetCurrentDirectoryW(W(root_ / "none").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    ASSERT_TRUE(SetCurrentDirectoryW(saved));
}

}  // namespace
