// The anti-virus engine over libclamav with databases that the test writes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <utility>
#include <vector>

#include "Interfaces/ScanEngine.h"
#include "Platform/Base/Machine.h"
#include "Platform/Base/Strings.h"
#include "Platform/Com/Com.h"
#include "TestDatabases.h"
#include "TestRoot.h"

namespace enginetest {
namespace {

// Loads the engine's shared library, registers it in the test's machine root and drives the object
// it makes through init, the scan calls, getBasesInfo and uninit. Databases are written before
// Init, because init is what reads the folder; the samples go to a folder of their own and are
// scanned with Check. Init and Check keep the temp folder, limits and option fields constant, so
// the tests differ only in databases, flags and samples. The result codes met here are 1 for a
// detection, 0 for a clean file and -1 for a file that was not scanned.
constexpr ULONG kAllFlags = 0xD70400;   // scan options 0
constexpr ULONG kNoArchives = 0x50000;  // scan options 0x04 (packed only)

class ScanEngineTest : public testsupport::PlatformTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        module_ = LoadLibraryW(platform::Widen(testsupport::LibraryPath("libScanEngine.so")).c_str());
        ASSERT_NE(module_, nullptr);
        // Registration has to come before CoCreateInstance below, which finds the library through
        // the class entry that this export writes.
        auto reg = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module_, "DllRegisterServer"));
        ASSERT_EQ(reg(), S_OK);
        bases_ = root_ / "bases";
        temp_ = root_ / "temp";
        files_ = root_ / "files";
        for (const auto& folder : {bases_, temp_, files_}) ASSERT_TRUE(platform::MakeFolders(folder));
        ASSERT_EQ(engine_.CoCreateInstance(CLSID_ScanEngine, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    }
    void TearDown() override
    {
        // The module goes with its class object once nothing uses it.
        engine_.Release();
        // By now engine_ has to be released, since its Release runs code inside this module.
        // GoogleTest runs TearDown even after a failed SetUp, so module_ can still be null.
        if (module_) FreeLibrary(module_);
    }
    // The code is returned without a check because several tests expect init to fail.
    HRESULT Init(const std::string& bases)
    {
        return engine_->init(platform::Widen(temp_).c_str(), platform::Widen(bases).c_str(), 4, 100);
    }
    // `runs`: whether the engine can scan at all (loaded, file readable).
    EngineResultT Check(const std::string& path, ULONG flags, bool cure = false, bool runs = true)
    {
        CComBSTR name(platform::Widen(path));
        EngineOptionsT options{flags, 600000, 0x66666666};
        EngineResultT result{};
        // No test expects 99, so a call that leaves the code unset cannot pass for a clean file,
        // which is 0.
        result.code = 99;
        const HRESULT hr = cure ? engine_->cureFile(name, 0, &options, 0, &result, 0)
                                : engine_->checkFile(name, &options, 0, &result, 0);
        // This checks both ways: with `runs` false, a call that succeeds is a failure as well. It
        // has to be an EXPECT, as ASSERT macros do not compile in a function that returns a value.
        EXPECT_EQ(SUCCEEDED(hr), runs) << std::hex << hr;
        return result;
    }
    std::string File(const std::string& name, const std::string& content)
    {
        testsupport::WriteFile(files_ + "/" + name, content);
        return files_ + "/" + name;
    }

    HMODULE module_ = nullptr;
    // Members are destroyed after TearDown, so without the explicit Release there this pointer
    // would call into a library that is already unloaded.
    CComPtr<IScanEngine> engine_;
    std::string bases_, temp_, files_;
};

TEST_F(ScanEngineTest, RealSignaturesFindTheirFiles)
{
    WriteDatabases(bases_);
    // Files of other kinds in the folder are not the engine's.
    testsupport::WriteFile(bases_ + "/updcfg.xml", "<sites/>");
    // The signature count of 2 checked further down also shows that neither of these two files was
    // taken for a database.
    testsupport::WriteFile(bases_ + "/readme.txt", "not a database");
    ASSERT_EQ(Init(bases_), S_OK);

    const EngineResultT eicar = Check(File("eicar.com", EicarText()), kAllFlags);
    EXPECT_EQ(eicar.code, 1);
    // rfind with position 0 can match only at the start, so a result of 0 means that the name
    // begins with this text. A suffix after it is accepted.
    EXPECT_EQ(std::string(eicar.virusName).rfind("Test.EICAR", 0), 0u) << eicar.virusName;
    // The signature's offset field is `*`, so the pattern may stand anywhere in the file; here it
    // starts at byte 5, after "head ".
    const EngineResultT own = Check(File("own.bin", "head " + OwnPattern() + " tail"), kAllFlags);
    EXPECT_EQ(own.code, 1);
    EXPECT_EQ(std::string(own.virusName).rfind("Test.OwnPattern", 0), 0u) << own.virusName;
    const EngineResultT clean = Check(File("clean.txt", "nothing to see here"), kAllFlags);
    EXPECT_EQ(clean.code, 0);
    EXPECT_STREQ(clean.virusName, "");

    // The 4000 spaces make zip compress the entry. If the short text were stored as it is, the
    // signature would match the raw archive bytes and the kNoArchives check below would fail.
    ASSERT_TRUE(MakeZip(files_, "inner.com", EicarText() + std::string(4000, ' '), files_ + "/packed.zip"));
    EXPECT_EQ(Check(files_ + "/packed.zip", kAllFlags).code, 1);
    // The same archive with other flags is clean, which proves that the detection before it came
    // from unpacking.
    EXPECT_EQ(Check(files_ + "/packed.zip", kNoArchives).code, 0);

    EngineBasesInfoT info{};
    ASSERT_EQ(engine_->getBasesInfo(&info), S_OK);
    EXPECT_EQ(info.virusCount, 2u);
    EXPECT_GE(info.year, 2024u);
    // A missing file gives both a failing HRESULT and code -1, unlike the scripted engine, which
    // answers S_OK with -1.
    EXPECT_EQ(Check(files_ + "/missing", kAllFlags, false, false).code, -1);
}

// A code of 1 from cureFile means only that something was found: the content is read back and must
// be identical, so a caller must not take it for a repaired or removed file.
TEST_F(ScanEngineTest, CureFileReportsAndLeavesTheFile)
{
    WriteDatabases(bases_);
    ASSERT_EQ(Init(bases_), S_OK);
    const std::string path = File("eicar.com", EicarText());
    const EngineResultT result = Check(path, kAllFlags, true);
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(testsupport::ReadFile(path), EicarText());
}

// Three codes tell the causes apart: 0x8004025C for a folder that does not exist, 0x8004025D for
// one without databases, and 0x8004025E for a database that cannot be loaded.
TEST_F(ScanEngineTest, UnusableDatabaseFolders)
{
    EXPECT_EQ(Init(root_ / "nowhere"), static_cast<HRESULT>(0x8004025Cu));
    EXPECT_EQ(Init(bases_), static_cast<HRESULT>(0x8004025Du)) << "an empty folder";
    testsupport::WriteFile(bases_ + "/broken.ndb.avc", "this is not a signature line\n");
    EXPECT_EQ(Init(bases_), static_cast<HRESULT>(0x8004025Eu));
    // The broken file has to go first, or the next 0x8004025E could still be its doing and say
    // nothing about odd.avc.
    std::remove((bases_ + "/broken.ndb.avc").c_str());
    // An .avc name carries the library's kind before the suffix, as in own.ndb.avc. A name without
    // one is an error and is not skipped like readme.txt.
    testsupport::WriteFile(bases_ + "/odd.avc", "no kind in the name");
    EXPECT_EQ(Init(bases_), static_cast<HRESULT>(0x8004025Eu));
    std::remove((bases_ + "/odd.avc").c_str());
    // After a failed init nothing is scanned.
    EXPECT_EQ(Check(File("eicar.com", EicarText()), kAllFlags, false, false).code, -1);
    EngineBasesInfoT info{};
    EXPECT_TRUE(FAILED(engine_->getBasesInfo(&info)));
}

TEST_F(ScanEngineTest, TheLibrarysOwnFilesLoadUnderTheirOwnNames)
{
    // Files as the library's own tools name them (main.cvd, daily.cld,
    // local.ndb) load as they are, also through a symbolic link to the
    // folder a database updater keeps them in; an .avc file staged under the
    // same name wins over such a file.
    const std::string eicarBody = Hex("EICAR-STANDARD-ANTIVIRUS-TEST-FILE");
    const std::string elsewhere = root_ / "kept-elsewhere";
    ASSERT_TRUE(platform::MakeFolders(elsewhere));
    // The same eicar.com is scanned in each case that loads, so the name it is found under tells
    // which signature file was in force.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;  // name in the folder, content
        std::vector<std::string> links;                           // names linked to `elsewhere`
        HRESULT init;
        ULONG signatures;
        const char* eicarName;  // the name EICAR is found under, or null for clean
    };
    // The .hdb line holds a hash, the file size and a name, so it matches only the whole file: the
    // sample has to be exactly the 68 bytes of the EICAR text, without a newline at the end. In
    // the case where the .avc file wins, the count of 1 shows that the bare file is not loaded
    // beside it.
    const Case cases[] = {
        {"a body signature", {{"local.ndb", "Local.EICAR:0:*:" + eicarBody + "\n"}}, {}, S_OK, 1, "Local.EICAR"},
        {"a hash signature beside one of another name",
         {{"local.hdb", "44d88612fea8a8f36de82e1278abb02f:68:Hash.EICAR\n"},
          {"own.ndb", "Test.OwnPattern:0:*:" + Hex(OwnPattern()) + "\n"}},
         {},
         S_OK,
         2,
         "Hash.EICAR"},
        {"through a link", {}, {"linked.ndb"}, S_OK, 1, "Linked.EICAR"},
        {"the .avc file of the same stage name wins",
         {{"main.ndb", "Bare.EICAR:0:*:" + eicarBody + "\n"}, {"main.ndb.avc", "Avc.EICAR:0:*:" + eicarBody + "\n"}},
         {},
         S_OK,
         1,
         "Avc.EICAR"},
        {"a container the library cannot read", {{"daily.cvd", "not a container"}}, {}, static_cast<HRESULT>(0x8004025Eu), 0, nullptr},
        {"files of other kinds only", {{"notes.txt", "x"}, {"local.ndb.bak", "x"}}, {}, static_cast<HRESULT>(0x8004025Du), 0, nullptr},
    };
    testsupport::WriteFile(elsewhere + "/linked.ndb", "Linked.EICAR:0:*:" + eicarBody + "\n");
    const std::string eicar = File("eicar.com", EicarText());
    for (const Case& c : cases) {
        // remove_all deletes a symbolic link and not its target, so linked.ndb in the other folder
        // outlives the wipe between cases.
        std::filesystem::remove_all(bases_);
        ASSERT_TRUE(platform::MakeFolders(bases_));
        for (const auto& [name, content] : c.files) testsupport::WriteFile(bases_ + "/" + name, content);
        for (const auto& name : c.links) std::filesystem::create_symlink(elsewhere + "/" + name, bases_ + "/" + name);
        // One engine object is initialised again for each case without an uninit between, so the
        // counts below also show that the signatures of the case before are gone.
        ASSERT_EQ(Init(bases_), c.init) << c.name;
        // A failed case has a null eicarName, which must not reach rfind below.
        if (FAILED(c.init)) continue;
        EngineBasesInfoT info{};
        ASSERT_EQ(engine_->getBasesInfo(&info), S_OK) << c.name;
        EXPECT_EQ(info.virusCount, c.signatures) << c.name;
        const EngineResultT result = Check(eicar, kAllFlags);
        EXPECT_EQ(result.code, 1) << c.name;
        EXPECT_EQ(std::string(result.virusName).rfind(c.eicarName, 0), 0u) << c.name << ": " << result.virusName;
    }
}

TEST_F(ScanEngineTest, UninitUnloadsTheDatabases)
{
    WriteDatabases(bases_);
    ASSERT_EQ(Init(bases_), S_OK);
    ASSERT_EQ(engine_->uninit(), S_OK);
    // The object itself is still alive after uninit; only its databases are gone, so the call
    // returns a failure and code -1.
    EXPECT_EQ(Check(File("eicar.com", EicarText()), kAllFlags, false, false).code, -1);
}

}  // namespace
}  // namespace enginetest
