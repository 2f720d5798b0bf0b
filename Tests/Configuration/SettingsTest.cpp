// The FTP threshold, the HTTP trickling settings and templates with their
// ranges and defaults, and the pages built from the templates.
#include <gtest/gtest.h>

#include "Common/Codes/ResultCodes.h"
#include "ConfigTestSupport.h"
#include "Configuration/Configuration/ConfigFtp.h"
#include "Configuration/Configuration/ConfigHttp.h"
#include "Configuration/Configuration/InetAddress.h"

namespace {

// A configured value in kilobytes, the threshold expected in bytes, and whether reading it must
// log the range warning.
struct ThresholdCase {
    LONG kilobytes;
    ULONG bytes;
    bool warned;
};

class FtpThreshold : public ConfigClientTest, public ::testing::WithParamInterface<ThresholdCase> {};

// The warning is counted after the first read and the server calls after the second, so a fallback
// value must be kept just like a valid one.
TEST_P(FtpThreshold, InRangeIsKilobytesElseTheDefaultWithAWarning)
{
    model_.ftpThreshold = GetParam().kilobytes;
    ConfigFtp ftp;
    ftp.Init(server_, nullptr, nullptr);
    EXPECT_EQ(ftp.getThreshold(), GetParam().bytes);
    EXPECT_EQ(Count("Invalid FTP threshold read from config"), GetParam().warned ? 1u : 0u) << Log();
    // Read once per object.
    EXPECT_EQ(ftp.getThreshold(), GetParam().bytes);
    EXPECT_EQ(model_.calls["getFTPTreshold"], 1);
}

// The accepted range is 1 to 1024 kilobytes: 1 gives 1024 bytes and 1024 gives 1048576. The
// neighbours 0 and 1025, and the negative value, give 8192 with a warning.
INSTANTIATE_TEST_SUITE_P(Values, FtpThreshold,
                         ::testing::Values(ThresholdCase{0, 8192, true}, ThresholdCase{1, 1024, false},
                                           ThresholdCase{1024, 1048576, false}, ThresholdCase{1025, 8192, true},
                                           ThresholdCase{-1, 8192, true}));

// Covers a getter that fails, a settings object that cannot be had, and a rules object that was
// never initialised. Each gives 8192, but the log tells the first from the other two.
TEST_F(ConfigClientTest, ThresholdReadFailuresGiveTheDefaultWithTheirWarnings)
{
    model_.failures["getFTPTreshold"] = E_ACCESSDENIED;
    ConfigFtp failing;
    failing.Init(server_, nullptr, nullptr);
    EXPECT_EQ(failing.getThreshold(), 8192u);
    EXPECT_EQ(Count("getFTPTreshold FAILED"), 1u) << Log();

    // From here the request for the object fails, so the getter that was set to fail above is no
    // longer reached.
    model_.rulvaneRequest = CFG_E_NOOBJECT;
    ConfigFtp missing;
    missing.Init(server_, nullptr, nullptr);
    EXPECT_EQ(missing.getThreshold(), 8192u);
    // No Init, hence no server to ask; this ends in the same warning as the missing object.
    ConfigFtp unconnected;
    EXPECT_EQ(unconnected.getThreshold(), 8192u);
    // One from missing and one from unconnected. The first object got its settings object and
    // failed later, so it adds none.
    EXPECT_EQ(Count("GetIRulvanePropertyRead() FAILED"), 2u) << Log();
}

// Three configured values, then the three expected in the same order. The inputs are signed so
// that negative ones can be tried.
struct NumberCase {
    LONG holdBack, keepAlive, trickle;
    ULONG wantHoldBack, wantKeepAlive, wantTrickle;
};

class HttpNumbers : public ConfigClientTest, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(HttpNumbers, OutOfRangeReadsAsTheDefault)
{
    const NumberCase& c = GetParam();
    model_.holdBackPercent = c.holdBack;
    model_.keepAliveInterval = c.keepAlive;
    model_.trickleDelay = c.trickle;
    ConfigHttp http;
    http.Init(server_, nullptr, nullptr);
    EXPECT_EQ(http.getHoldBackPercent(), c.wantHoldBack);
    EXPECT_EQ(http.getKeepAliveInterval(), c.wantKeepAlive);
    EXPECT_EQ(http.getTrickleDelay(), c.wantTrickle);
}

// Hold-back accepts 1 to 99, the other two 1 to 86399. One step outside gives 10, 60 and 300.
// Negative values also give the defaults instead of turning into huge unsigned numbers.
INSTANTIATE_TEST_SUITE_P(Ranges, HttpNumbers,
                         ::testing::Values(NumberCase{0, 0, 0, 10, 60, 300}, NumberCase{1, 1, 1, 1, 1, 1},
                                           NumberCase{99, 86399, 86399, 99, 86399, 86399},
                                           NumberCase{100, 86400, 86400, 10, 60, 300},
                                           NumberCase{-5, -1, -1, 10, 60, 300}));

struct TemplateCase {
    // Becomes the suffix of the test's name, so it must be unique and made of characters gtest
    // allows there.
    const char* name;
    size_t chars;  // a template of this many characters; 0: empty
    bool used;     // else the built-in page
};

class HttpTemplates : public ConfigClientTest, public ::testing::WithParamInterface<TemplateCase> {};

TEST_P(HttpTemplates, LongOrEmptyTemplatesGiveTheBuiltInPage)
{
    const std::u16string configured(GetParam().chars, u'x');
    // Both templates get the same text, so each case checks the length limit on both pages.
    model_.errorPage = configured;
    model_.infectedPage = configured;
    ConfigHttp http;
    http.Init(server_, nullptr, nullptr);
    CComBSTR error, infected;
    error.Attach(http.getErrorPage());
    infected.Attach(http.getInfectedPage());
    // The built-in pages are narrow strings while the getters return wide ones, hence the widening
    // before the comparison.
    EXPECT_EQ(error.view(), GetParam().used ? configured : platform::Widen(CHttpSettings::kBuiltInErrorPage));
    EXPECT_EQ(infected.view(), GetParam().used ? configured : platform::Widen(CHttpSettings::kBuiltInInfectedPage));
}

// 10239 characters is the longest template used. At 10240 the whole template is replaced by the
// built-in page, not cut short.
INSTANTIATE_TEST_SUITE_P(Lengths, HttpTemplates,
                         ::testing::Values(TemplateCase{"Empty", 0, false}, TemplateCase{"Short", 1, true},
                                           TemplateCase{"Longest", 10239, true}, TemplateCase{"TooLong", 10240, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigClientTest, HttpSettingsAreReadOnceEvenWhenTheReadsFail)
{
    // Two of the reads fail; the keep-alive interval set below must still come through with its
    // configured value.
    model_.failures["getHoldBackPercent"] = E_FAIL;
    model_.failures["getInfectedPage"] = E_FAIL;
    model_.keepAliveInterval = 5;
    ConfigHttp http;
    http.Init(server_, nullptr, nullptr);
    EXPECT_EQ(http.getHoldBackPercent(), 10u);
    EXPECT_EQ(http.getKeepAliveInterval(), 5u);
    CComBSTR infected;
    infected.Attach(http.getInfectedPage());
    EXPECT_EQ(infected.view(), platform::Widen(CHttpSettings::kBuiltInInfectedPage));
    // Changed after the first read, so the object must go on answering 5.
    model_.keepAliveInterval = 7;
    EXPECT_EQ(http.getKeepAliveInterval(), 5u);
    EXPECT_EQ(http.getTrickleDelay(), 300u);
    // The five getter calls above, the failing ones included, share a single request for the
    // settings object.
    EXPECT_EQ(model_.calls["requestObject:101"], 1);

    // Without the subset every setting is its default.
    model_.rulvaneExRequest = CFG_E_NOOBJECT;
    // A new object is needed because http keeps what it has read. It gives 60 although the model
    // now holds 7.
    ConfigHttp missing;
    missing.Init(server_, nullptr, nullptr);
    EXPECT_EQ(missing.getKeepAliveInterval(), 60u);
    CComBSTR error;
    error.Attach(missing.getErrorPage());
    EXPECT_EQ(error.view(), platform::Widen(CHttpSettings::kBuiltInErrorPage));
}

// Both placeholders have to stay in each built-in page, since a template lacking one is sent
// without any values filled in.
TEST(BuiltInPages, CarryTheirTextsAndPlaceholders)
{
    EXPECT_STREQ(CHttpSettings::kBuiltInErrorPage,
                 "<html><head><title>Vornel Anti-Virus for Microsoft ISA Server</title></head><body><h1>Vornel "
                 "Anti-Virus for Microsoft ISA Server</h1><p>Internal Scanner Error \"%ERR_TEXT%\" "
                 "(%ERR%)</p></body></html>");
    EXPECT_STREQ(CHttpSettings::kBuiltInInfectedPage,
                 "<html><head><title>Vornel Anti-Virus for Microsoft ISA Server</title></head><body><h1>Vornel "
                 "Anti-Virus for Microsoft ISA Server</h1><p>The requested URL \"%URL%\" is infected with "
                 "%VIRUSNAME% virus</p></body></html>");
}

// Builds the page and also expects S_OK, so every use checks the result code, including those
// where the template comes back unchanged.
std::string Infected(const char16_t* pageTemplate, const char* url, const char* virus)
{
    std::string page;
    EXPECT_EQ(CHttpSettings::MakeInfectedPage(page, CComBSTR(pageTemplate), url, virus), S_OK);
    return page;
}

std::string Error(const char16_t* pageTemplate, HRESULT code, const char* text)
{
    std::string page;
    EXPECT_EQ(CHttpSettings::MakeErrorPage(page, CComBSTR(pageTemplate), code, text), S_OK);
    return page;
}

// Later repeats of a placeholder stay as plain text, and the two may come in either order.
TEST(PageBuilding, FillsTheFirstOfEachPlaceholder)
{
    EXPECT_EQ(Infected(u"[%URL%] [%VIRUSNAME%] %URL%", "http://a/b?c=1", "EICAR-Test"),
              "[http://a/b?c=1] [EICAR-Test] %URL%");
    EXPECT_EQ(Infected(u"%VIRUSNAME% at %URL%", "u", "v"), "v at u");
    // The cast is needed because 0x80004005 does not fit a signed HRESULT as a positive number.
    // The page shows it as unsigned hexadecimal.
    EXPECT_EQ(Error(u"<p>\"%ERR_TEXT%\" (%ERR%)</p>", static_cast<HRESULT>(0x80004005u), "E_FAIL"),
              "<p>\"E_FAIL\" (0x80004005)</p>");
    // Zero is printed without the 0x prefix, as the printf format %#x does.
    EXPECT_EQ(Error(u"%ERR%|%ERR_TEXT%", 0, "none"), "0|none");
    // Text around the placeholders is narrowed with the ANSI code page.
    EXPECT_EQ(Infected(u"\u00e9 %URL% %VIRUSNAME%", "u", "v"), "\xc3\xa9 u v");
}

// Filling is all or nothing: with one placeholder absent, the one that is present is not replaced
// either.
TEST(PageBuilding, TemplateLackingAPlaceholderIsSentUnchanged)
{
    EXPECT_EQ(Infected(u"<p>%URL% is blocked</p>", "http://x/", "V"), "<p>%URL% is blocked</p>");
    EXPECT_EQ(Infected(u"<p>%VIRUSNAME%</p>", "http://x/", "V"), "<p>%VIRUSNAME%</p>");
    EXPECT_EQ(Error(u"<p>%ERR_TEXT%</p>", E_FAIL, "E_FAIL"), "<p>%ERR_TEXT%</p>");
    // An empty template gives an empty page here; falling back to the built-in page is done by the
    // ConfigHttp getters, not by the page builder.
    EXPECT_EQ(Infected(u"", "u", "v"), "");
    // Placeholders sharing a character are not both there.
    EXPECT_EQ(Infected(u"%URL%VIRUSNAME%", "u", "v"), "%URL%VIRUSNAME%");
}

// The characters <, >, &, and both kinds of quote are escaped in the inserted values, in the virus
// name and error text as well as in the URL.
TEST(PageBuilding, ValuesAreHtmlEscaped)
{
    // The widened template is a temporary that lives until the end of this statement, long enough
    // because Infected returns a string of its own.
    const std::string page = Infected(platform::Widen(CHttpSettings::kBuiltInInfectedPage).c_str(),
                                      "http://evil/<script>alert('x')</script>?a=1&b=\"2\"", "<b>Worm</b>");
    EXPECT_EQ(page.find("<script>"), std::string::npos);
    EXPECT_NE(page.find("The requested URL \"http://evil/&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;?a=1&amp;"
                        "b=&quot;2&quot;\" is infected with &lt;b&gt;Worm&lt;/b&gt; virus"),
              std::string::npos)
        << page;
    const std::string error = Error(platform::Widen(CHttpSettings::kBuiltInErrorPage).c_str(), E_FAIL, "a<b & 'c'");
    EXPECT_NE(error.find("Internal Scanner Error \"a&lt;b &amp; &#39;c&#39;\" (0x80004005)"), std::string::npos)
        << error;
}

TEST(AddressConversion, TakesTheFormsOfInetAddrAndGivesZeroForTheRest)
{
    using configclient::InetAddressToHost;
    // The first part lands in the highest byte, so the result is in host order.
    EXPECT_EQ(InetAddressToHost("10.1.2.3"), 0x0A010203u);
    // All ones is a valid result here, whereas inet_addr uses that value to report an error; this
    // function reports errors as 0.
    EXPECT_EQ(InetAddressToHost("255.255.255.255"), 0xFFFFFFFFu);
    // With fewer than four parts the last one fills the remaining bytes: 258 is 0x102, giving
    // 10.0.1.2.
    EXPECT_EQ(InetAddressToHost("10.258"), 0x0A000102u);
    EXPECT_EQ(InetAddressToHost("0x7f.1"), 0x7F000001u);
    // A leading zero means octal, so 010 is 8. For the same reason 09 is refused below, as 9 is no
    // octal digit.
    EXPECT_EQ(InetAddressToHost("010.0.0.1"), 0x08000001u);
    // Among these are names, too many parts, parts above 255, empty parts, a leading space and a
    // hexadecimal prefix without digits.
    for (const char* bad : {"", "alice", "ftp.example.com", "1.2.3.4.5", "256.1.1.1", "1.2.3.256", "1..2",
                            "1.2.3.", " 1.2.3.4", "0x", "09.1.1.1"})
        EXPECT_EQ(InetAddressToHost(bad), 0u) << bad;
    EXPECT_EQ(InetAddressToHost(nullptr), 0u);
}

}  // namespace
