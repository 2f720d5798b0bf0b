// The console's error texts: a sentence of the string table followed by the
// text of a result code, from the system's message library beside the
// module or from the system's table.
#include <gtest/gtest.h>

#include <filesystem>

#include "Common/Codes/ResultCodes.h"
#include "ConsoleResources.h"
#include "ModuleResources.h"
#include "Platform/Base/Strings.h"
#include "SharedRoutines.h"
#include "TestRoot.h"

namespace {

// The routines find their texts through the module they belong to: the
// snap-in as built, beside the message library.
class ConsoleTexts : public testsupport::PlatformTest {
protected:
    void Use(const std::string& library)
    {
        module_ = LoadLibraryW(platform::Widen(library).c_str());
        ASSERT_TRUE(module_) << library;
        ubraconsole::SetModuleInstance(module_);
    }
    void TearDown() override
    {
        FreeMessageLibrary();
        ubraconsole::SetModuleInstance(nullptr);
        if (module_) FreeLibrary(module_);
    }

    HMODULE module_ = nullptr;
};

TEST_F(ConsoleTexts, ASentenceGetsTheCodesTextWhenThereIsOne)
{
    Use(testsupport::LibraryPath("libubraconsole.so"));
    const std::u16string sentence = u"Невозможно удалить группу";
    struct Case {
        const char* what;
        HRESULT code;
        UINT id;
        std::u16string text;
    };
    const Case cases[] = {
        {"the configuration server's code", CFG_E_NOOBJECT, IDS_CANNOT_DELETE_GROUP,
         sentence + u": The configuration has no object for this subset"},
        {"a code of the system's facility with no text", static_cast<HRESULT>(0xC10400FFu), IDS_CANNOT_DELETE_GROUP,
         sentence},
        {"a code with no facility of the system's and no text", static_cast<HRESULT>(0x8ABC0001u),
         IDS_CANNOT_DELETE_GROUP, sentence},
        {"a string the table lacks", CFG_E_NOOBJECT, 59999, u"The configuration has no object for this subset"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(platform::Narrow(messageWithError(c.code, c.id)), platform::Narrow(c.text));
    }
    // A Win32 error's text comes from the system's table, in one line.
    const std::u16string denied = messageWithError(E_ACCESSDENIED, IDS_CANNOT_DELETE_GROUP);
    EXPECT_EQ(denied.rfind(sentence + u": ", 0), 0u) << platform::Narrow(denied);
    EXPECT_GT(denied.size(), sentence.size() + 2);
    EXPECT_EQ(denied.find_first_of(u"\r\n"), std::u16string::npos);
    EXPECT_NE(denied.back(), u'.');
}

TEST_F(ConsoleTexts, TheTextIsCutToTheBufferWithItsTerminator)
{
    Use(testsupport::LibraryPath("libubraconsole.so"));
    WCHAR buffer[11];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    EXPECT_EQ(InfFormatResultTMessage(CFG_E_NOOBJECT, buffer, 10), 9);
    EXPECT_EQ(std::u16string(buffer), u"The confi");
    EXPECT_EQ(buffer[10], u'#');
    EXPECT_EQ(InfFormatResultTMessage(CFG_E_NOOBJECT, buffer, 1), 0);
    EXPECT_EQ(buffer[0], 0);
}

TEST_F(ConsoleTexts, WithoutTheMessageLibraryTheSentenceStandsAlone)
{
    // A copy of the snap-in in a folder of its own, without the library.
    const std::string lonely = root_ / "lonely/libubraconsole.so";
    std::filesystem::create_directories(root_ / "lonely");
    std::filesystem::copy_file(testsupport::LibraryPath("libubraconsole.so"), lonely);
    Use(lonely);
    WCHAR buffer[64] = u"left over";
    SetLastError(0);
    EXPECT_EQ(InfFormatResultTMessage(CFG_E_NOOBJECT, buffer, 64), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(platform::Narrow(messageWithError(CFG_E_NOOBJECT, IDS_CANNOT_DELETE_GROUP)),
              platform::Narrow(u"Невозможно удалить группу"));

    // The load is tried again: the library put beside the module is found.
    std::filesystem::copy_file(testsupport::LibraryPath("UbraMsg.dll"), root_ / "lonely/UbraMsg.dll");
    EXPECT_GT(InfFormatResultTMessage(CFG_E_NOOBJECT, buffer, 64), 0);
}

}  // namespace
