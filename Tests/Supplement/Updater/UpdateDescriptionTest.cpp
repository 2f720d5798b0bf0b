// The readers of the update index and of "updcfg.xml", on files of the
// test's own.
#include <gtest/gtest.h>

#include "Common/Codes/ResultCodes.h"
#include "TestRoot.h"
#include "UpdateDescription.h"
#include "UpdateFolderOps.h"

namespace {

class DescriptionTest : public testsupport::PlatformTest {
protected:
    // Each call takes the next number for its file name, so a test that writes several texts never
    // overwrites or reads back an earlier one.
    std::u16string Write(const std::string& text)
    {
        const std::string path = root_ / ("file" + std::to_string(files_++) + ".xml");
        testsupport::WriteFile(path, text);
        return platform::Widen(path);
    }
    int files_ = 0;
};

// The "%s" is a mark for Entry() to find and replace, not a printf format. The name goes in
// unescaped, which the entity case below needs to get "&e;" into the attribute as a real
// reference.
const char kEntry[] = "<FileDescription Filename=\"%s\" RelativeSrvPath=\"p\" FileSign=\"s\" FileDate=\"d\"/>";

std::string Entry(const std::string& name)
{
    std::string text = kEntry;
    return text.replace(text.find("%s"), 2, name);
}

TEST_F(DescriptionTest, IndexReadsEntriesInOrderAsFarAsTheyAreWhole)
{
    struct Case {
        const char* what;
        std::string text;
        HRESULT expected;
        std::vector<std::string> names;
    };
    const std::string two = Entry("a") + Entry("b");
    // Three results are kept apart. E_FAIL is for a text whose closing tag is missing or lies
    // behind a zero byte. S_FALSE is for a text that has the tag but cannot be read to its end,
    // and the entries before the bad one stay in the list. S_OK is for a text read to its end,
    // even when no entry was found at the expected depth. "<UpdateFiles/>" opens and closes a new
    // element, so it does not count as the closing tag.
    const Case cases[] = {
        {"two entries", "<UpdateFiles>" + two + "</UpdateFiles>", S_OK, {"a", "b"}},
        {"a signature block after the closing tag",
         "<UpdateFiles>" + two + "</UpdateFiles>\r\n; \x01\x02 anything <broken", S_OK, {"a", "b"}},
        {"no closing tag", "<UpdateFiles>" + two + "<UpdateFiles/>", E_FAIL, {}},
        {"a zero byte before the closing tag", "<UpdateFiles>" + two + std::string(1, '\0') + "</UpdateFiles>", E_FAIL,
         {}},
        {"no XML", "garbage </UpdateFiles>", S_FALSE, {}},
        {"the third entry without a date",
         "<UpdateFiles>" + two + "<FileDescription Filename=\"c\"/>" + Entry("d") + "</UpdateFiles>", S_FALSE,
         {"a", "b"}},
        {"another root", "<Other>" + two + "</Other></UpdateFiles>", S_FALSE, {}},
        {"the paths start at the root", "<UpdateFiles><x>" + two + "</x></UpdateFiles>", S_OK, {}},
        {"entries in another namespace",
         "<UpdateFiles><x:FileDescription xmlns:x=\"urn:x\" FileDate=\"d\"/>" + Entry("a") + "</UpdateFiles>", S_OK,
         {"a"}},
        {"an external entity is never loaded",
         "<!DOCTYPE UpdateFiles [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><UpdateFiles>" + Entry("&e;") +
             "</UpdateFiles>",
         S_FALSE, {}},
        {"nor an external DTD",
         "<!DOCTYPE UpdateFiles SYSTEM \"http://127.0.0.1:1/x.dtd\"><UpdateFiles>" + Entry("a") + "</UpdateFiles>",
         S_OK, {"a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The list goes in with one blank entry. A reader that appended without clearing would
        // give an extra empty name, so the cases that expect no names also show that the list is
        // cleared when the reading fails.
        std::vector<UpdateFileEntry> list{UpdateFileEntry{}};
        const HRESULT hr = UpdateDescription::ReadIndex(Write(c.text), list);
        EXPECT_EQ(hr, c.expected);
        std::vector<std::string> names;
        for (const auto& entry : list) names.push_back(platform::Narrow(entry.fileName));
        EXPECT_EQ(names, c.names);
    }
    // A file that is not there gives the same E_FAIL as a text without its closing tag.
    std::vector<UpdateFileEntry> list;
    EXPECT_EQ(UpdateDescription::ReadIndex(platform::Widen(root_ / "missing.xml"), list), E_FAIL);
}

TEST_F(DescriptionTest, IndexEntriesKeepEveryAttributeAndAnAbsentOneReadsEmpty)
{
    std::vector<UpdateFileEntry> list;
    // FileSign is left out, yet the entry is accepted and the field reads as an empty string. The
    // entry "c" in the test above, which carries nothing but a name, ends the reading instead.
    ASSERT_EQ(UpdateDescription::ReadIndex(
                  Write("<UpdateFiles><FileDescription ComponentID=\"1\" UpdateType=\"2\" Filename=\"f\" "
                        "RelativeSrvPath=\"r\" LoadingOrder=\"3\" LocalPath=\"l\" UpdateSeqNmb=\"4\" "
                        "FileSize=\"5\" FileDate=\"0103002024\"/></UpdateFiles>"),
                  list),
              S_OK);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].componentId, u"1");
    EXPECT_EQ(list[0].relativeSrvPath, u"r");
    EXPECT_EQ(list[0].fileSign, u"");
    EXPECT_EQ(list[0].fileDate, u"0103002024");
}

TEST_F(DescriptionTest, SettingsGiveTheIndexAndTheSitesInTheirOrder)
{
    struct Case {
        const char* what;
        std::string text;
        HRESULT expected;
        std::string index;
        std::vector<std::string> urls;
        std::vector<LONG> weights;
    };
    const std::string head = "<UpdaterSettingsSection><UpdateFileDescription Filename=\"index.xml\" "
                             "RelativeSrvPath=\"upd\"/>";
    // A weight may be decimal or hexadecimal: "0x10" gives 16, and a site without one gets 0. The
    // sites are optional but the index element is not: without it the result is S_FALSE, and the
    // site that is listed is not handed out. Unreadable text gives UPD_E_XML here, not the E_FAIL
    // or S_FALSE of ReadIndex.
    const Case cases[] = {
        {"three sites", head + "<sites_list><site url=\"u1\" weight=\"9\"/><site url=\"u2\" weight=\"0x10\"/>"
                               "<site url=\"u3\"/></sites_list></UpdaterSettingsSection>",
         S_OK, "index.xml", {"u1", "u2", "u3"}, {9, 16, 0}},
        {"no site", head + "<sites_list/></UpdaterSettingsSection>", S_OK, "index.xml", {}, {}},
        {"no index", "<UpdaterSettingsSection><sites_list><site url=\"u\"/></sites_list></UpdaterSettingsSection>",
         S_FALSE, "", {}, {}},
        {"no closing tag", head, UPD_E_XML, "", {}, {}},
        {"no XML", "<<<</UpdaterSettingsSection>", UPD_E_XML, "", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<UpdateSite> sites;
        std::u16string index, path;
        EXPECT_EQ(UpdateDescription::ReadSettings(Write(c.text), sites, index, path), c.expected);
        EXPECT_EQ(platform::Narrow(index), c.index);
        std::vector<std::string> urls;
        std::vector<LONG> weights;
        // Addresses and weights go into parallel lists in the reader's order, so a weight given to
        // the wrong site shows up at its position.
        for (const auto& site : sites) {
            urls.push_back(platform::Narrow(site.url));
            weights.push_back(site.weight);
        }
        EXPECT_EQ(urls, c.urls);
        EXPECT_EQ(weights, c.weights);
    }
    std::vector<UpdateSite> sites;
    std::u16string index, path;
    EXPECT_EQ(UpdateDescription::ReadSettings(platform::Widen(root_ / "missing.xml"), sites, index, path), UPD_E_XML);
}

TEST(UpdateFolderNames, OnlyPlainNamesAndFoldersBelowTheSourcePass)
{
    // Dots refuse a name only when they are the whole of it: "..x" passes, "." and ".." do not.
    for (const char16_t* name : {u"main.avc", u"a b.ndb.avc", u"..x"})
        EXPECT_TRUE(UpdateFolderOps::IsPlainName(name)) << platform::Narrow(name);
    // Slash, backslash and colon are all refused, so neither path style can lead out of the folder
    // the name is joined to.
    for (const char16_t* name : {u"", u".", u"..", u"../x", u"a/b", u"a\\b", u"/x", u"c:x"})
        EXPECT_FALSE(UpdateFolderOps::IsPlainName(name)) << platform::Narrow(name);
    // An empty path passes and stands for the source folder itself; the test site lists its files
    // that way. In "a..b" the dots are only part of a folder name, so they do not climb.
    for (const char16_t* path : {u"", u"upd", u"a/b", u"a\\b\\c", u"a..b"})
        EXPECT_TRUE(UpdateFolderOps::IsRelativeServerPath(path)) << platform::Narrow(path);
    for (const char16_t* path : {u"..", u"a/../b", u"a\\..", u"/abs", u"\\\\server\\share", u"c:\\x"})
        EXPECT_FALSE(UpdateFolderOps::IsRelativeServerPath(path)) << platform::Narrow(path);
    // Database files by their extensions; the settings file is one of them.
    for (const char16_t* name : {u"x.AVC", u"x.set", u"updcfg.xml", u"a.dif"})
        EXPECT_TRUE(UpdateFolderOps::IsDatabaseFile(name)) << platform::Narrow(name);
    // These fail for different reasons: a foreign extension, no dot at all, nothing before the
    // dot, and an extension that only begins like a known one.
    for (const char16_t* name : {u"notes.txt", u"avc", u".dt", u"x.avcx"})
        EXPECT_FALSE(UpdateFolderOps::IsDatabaseFile(name)) << platform::Narrow(name);
}

}  // namespace
