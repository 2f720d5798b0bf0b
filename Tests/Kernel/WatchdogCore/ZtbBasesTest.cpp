// The database swap on real folders of the machine root: the backup, the
// replacement, sub-folders left alone, and every refused case leaving each
// file where it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "Kernel/Watchdog/Watchdog/ZtbBasesSwap.h"
#include "WatchdogFixture.h"

using namespace wdogtest;
namespace fs = std::filesystem;

namespace {

// Every entry below a folder: relative path -> content ("<dir>" for folders).
using Tree = std::map<std::string, std::string>;

// The error code passed to the iterator makes a missing folder give an empty tree instead of an
// exception. Keys are relative, as in "sub/kept.avc", so trees can be compared with literal ones
// and with earlier snapshots.
Tree Snapshot(const std::string& folder)
{
    Tree tree;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
        const std::string relative = fs::relative(entry.path(), folder).string();
        tree[relative] = entry.is_directory() ? "<dir>" : testsupport::ReadFile(entry.path().string());
    }
    return tree;
}

// Bits 16 to 28 of an HRESULT hold its facility, and 7 is FACILITY_WIN32. For 0x80070002 the shift
// gives 0x8007 and the mask leaves 7.
bool IsWin32Failure(HRESULT hr) { return FAILED(hr) && ((static_cast<DWORD>(hr) >> 16) & 0x1FFF) == 7; }

}  // namespace

class ZtbBasesTest : public WatchdogTest {
protected:
    void SetUp() override
    {
        WatchdogTest::SetUp();
        bases_ = root_ / "bases";
        fs::create_directories(bases_ + "/sub");
        testsupport::WriteFile(bases_ + "/daily.avc", "old daily");
        testsupport::WriteFile(bases_ + "/main.set", "old main");
        testsupport::WriteFile(bases_ + "/notes.txt", "old notes");
        // The name has a database extension but lies in a sub-folder, so a swap that went below
        // the top level would be noticed.
        testsupport::WriteFile(bases_ + "/sub/kept.avc", "kept");
        source_ = root_ / "new";
        fs::create_directories(source_);
        testsupport::WriteFile(source_ + "/daily.avc", "new daily");
        testsupport::WriteFile(source_ + "/extra.vnd", "new extra");
        // The setting is in place before the watchdog starts, and the snapshot is taken last, so
        // before_ is the exact state a refused swap has to preserve.
        SetBasesFolder(platform::Widen(bases_));
        Register();
        Start();
        WaitStartup();
        before_ = Snapshot(bases_);
    }
    void SetBasesFolder(const std::u16string& folder, HRESULT result = S_OK)
    {
        // The settings are shared with the scripted configuration server, so they change under its
        // lock. Erasing the failure on success keeps one case's error from leaking into the next.
        std::lock_guard<std::mutex> guard(script_->cfg->lock);
        script_->cfg->basesFolder = folder;
        if (FAILED(result)) script_->cfg->failures["getBasesFolder"] = result;
        else script_->cfg->failures.erase("getBasesFolder");
    }
    HRESULT Swap(const std::string& source)
    {
        CComBSTR folder(platform::Widen(source));
        return watchdog_->updateZtbBases(folder);
    }
    // The folder's odd spelling is part of its path and must stay the same here as in the
    // watchdog.
    std::string Backup() { return root_ / "temp/ZTBBAKCUP"; }

    std::string bases_;
    std::string source_;
    Tree before_;
};

TEST_F(ZtbBasesTest, ReplacesTheDatabasesKeepsTheOldOnesAsBackupAndLeavesSubFoldersAlone)
{
    ASSERT_EQ(Swap(source_), S_OK);
    // All top-level files are replaced, not just those with database names: notes.txt moves out to
    // the backup as well, and main.set is gone because the source has no such file.
    EXPECT_EQ(Snapshot(bases_), (Tree{{"daily.avc", "new daily"},
                                      {"extra.vnd", "new extra"},
                                      {"sub", "<dir>"},
                                      {"sub/kept.avc", "kept"}}));
    EXPECT_EQ(Snapshot(Backup()),
              (Tree{{"daily.avc", "old daily"}, {"main.set", "old main"}, {"notes.txt", "old notes"}}));
    EXPECT_EQ(script_->reloads, 1);

    // The next swap overwrites the backup with what it replaces.
    testsupport::WriteFile(source_ + "/daily.avc", "newer daily");
    ASSERT_EQ(Swap(source_), S_OK);
    // The first swap put "new daily" in place, so the second moves that text over "old daily" in
    // the backup.
    EXPECT_EQ(testsupport::ReadFile(Backup() + "/daily.avc"), "new daily");
    EXPECT_EQ(testsupport::ReadFile(bases_ + "/daily.avc"), "newer daily");
}

TEST_F(ZtbBasesTest, AFailedReloadIsAnsweredWithTheNewDatabasesInPlace)
{
    script_->reloadResult = SCAN_E_RELOAD;
    // A failed reload is not rolled back, unlike a failed fill: the files were already replaced
    // completely, and the caller gets the scanner's code.
    EXPECT_EQ(Swap(source_), SCAN_E_RELOAD);
    EXPECT_EQ(testsupport::ReadFile(bases_ + "/daily.avc"), "new daily");
    EXPECT_FALSE(Records(SCAN_E_RELOAD).empty());
}

TEST_F(ZtbBasesTest, RefusedSwapsTouchNothing)
{
    testsupport::WriteFile(root_ / "plain/readme.txt", "no databases here");
    testsupport::WriteFile(root_ / "tiny/.dt", "too short a name");
    const std::u16string bases = platform::Widen(bases_);
    // In expected, S_OK is only a marker for any Win32 failure, since the exact code depends on
    // which file operation fails. No case expects success.
    struct Case {
        const char* name;
        std::u16string basesFolder;
        HRESULT basesFolderResult;
        std::string source;
        HRESULT expected;  // S_OK: any failure of the Win32 facility
    } cases[] = {
        {"setting unreadable", bases, E_ACCESSDENIED, source_, E_ACCESSDENIED},
        {"setting empty", u"", S_OK, source_, WDOG_E_NOBASESDIR},
        {"setting relative", u"bases", S_OK, source_, WDOG_E_NOBASESDIR},
        {"databases folder missing", platform::Widen(root_ / "missing"), S_OK, source_, WDOG_E_NOBASESDIR},
        {"databases folder is a file", bases + u"/notes.txt", S_OK, source_, WDOG_E_NOBASESDIR},
        {"source missing", bases, S_OK, root_ / "none", S_OK},
        {"source is a file", bases, S_OK, source_ + "/daily.avc", S_OK},
        {"source without databases", bases, S_OK, root_ / "plain", S_OK},
        {"source whose only name is too short", bases, S_OK, root_ / "tiny", S_OK},
        {"source is the databases folder", bases, S_OK, bases_ + "/../bases", S_OK},
    };
    const Tree source = Snapshot(source_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetBasesFolder(c.basesFolder, c.basesFolderResult);
        const HRESULT hr = Swap(c.source);
        if (c.expected == S_OK)
            EXPECT_TRUE(IsWin32Failure(hr)) << std::hex << hr;
        else
            EXPECT_EQ(hr, c.expected);
        // These checks run after each case, so damage is reported under the case that caused it.
        // The missing backup folder shows that the refusal came before the first write.
        EXPECT_EQ(Snapshot(bases_), before_);
        EXPECT_EQ(Snapshot(source_), source);
        EXPECT_FALSE(fs::exists(Backup()));
    }
    EXPECT_EQ(script_->reloads, 0);
}

TEST_F(ZtbBasesTest, AFailedBackupDeletesNothing)
{
    // A folder where the backup of main.set must go makes that copy fail.
    fs::create_directories(Backup() + "/main.set");
    // The backup must be complete before the first database is deleted. One file that cannot be
    // saved therefore ends the swap with the folder unchanged, even if others were already copied.
    EXPECT_TRUE(IsWin32Failure(Swap(source_)));
    EXPECT_EQ(Snapshot(bases_), before_);
    EXPECT_EQ(script_->reloads, 0);
}

TEST_F(ZtbBasesTest, AFailedFillPutsTheOldDatabasesBack)
{
    // The source's file "sub" cannot replace the databases' sub-folder.
    testsupport::WriteFile(source_ + "/sub", "a file where a folder is");
    EXPECT_TRUE(IsWin32Failure(Swap(source_)));
    // The comparison covers added files too: extra.vnd must be gone again if it was copied before
    // "sub" failed, and the deleted files must be back from the backup.
    EXPECT_EQ(Snapshot(bases_), before_);
    EXPECT_EQ(script_->reloads, 0);
}

TEST(ZtbBasesSwapNames, DatabaseFilesAreKnownByTheirExtensions)
{
    // Case does not matter (MAIN.SET, c.Dif) and only the last extension counts, so daily.avc.bak
    // is no database. A name needs something before its dot: a.dt passes, while .dt and the bare
    // avc do not.
    struct Case {
        const char16_t* name;
        bool database;
    } cases[] = {
        {u"daily.avc", true}, {u"MAIN.SET", true}, {u"a.vnd", true},  {u"x.lst", true},  {u"ab.dt", true},
        {u"updcfg.xml", true}, {u"b.vnb", true},  {u"c.Dif", true},  {u"notes.txt", false}, {u"avc", false},
        {u".dt", false},       {u"a.dt", true},   {u"set", false},   {u"daily.avc.bak", false},
    };
    for (const Case& c : cases) EXPECT_EQ(CZtbBasesSwap::IsDatabaseFileName(c.name), c.database) << platform::Narrow(c.name);
}
