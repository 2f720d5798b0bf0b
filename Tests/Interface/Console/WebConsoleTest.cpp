// The console's web front end end to end: `platform console --web` in a
// machine root of the test's own with the real service, driven by headless
// Chromium as a person would (the trickle delay set and applied, every page
// looked at, a group made with its wizard, screenshots under the build
// folder), and over HTTPS by a
// client that checks the certificate by the fingerprint the server printed.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "ChildProcess.h"
#include "PagesSystem.h"
#include "Platform/Base/Strings.h"
#include "Platform/ConsoleWeb/TlsIdentity.h"

namespace consoletest {
namespace {

const std::string kPython = "/usr/bin/python3";  // Debian's, with python3-selenium
const std::string kSecret = "UbraStoredProxySecret#42";
const std::string kGroup = "Браузеры";

std::string Script(const std::string& name) { return std::string(CONSOLE_TEST_SOURCE_DIR) + "/" + name; }

// What the front end printed after `prefix`, from its output.
std::string LineAfter(const std::string& output, const std::string& prefix)
{
    const size_t at = output.find(prefix);
    if (at == std::string::npos) return {};
    const size_t start = at + prefix.size();
    return output.substr(start, output.find('\n', start) - start);
}

class WebFrontEnd : public PagesSystem {
protected:
    // The front end's process, started and announced; ended by SIGTERM, as a person's Ctrl+C would.
    ::testing::AssertionResult StartFrontEnd(const std::vector<std::string>& options)
    {
        std::vector<std::string> arguments = {"console", "--web"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        web_ = std::make_unique<endtoend::ChildProcess>();
        if (!web_->Start(testsupport::ProgramPath("platform"), arguments))
            return ::testing::AssertionFailure() << "cannot start platform console";
        if (!web_->WaitForLine("console: ", 60000))
            return ::testing::AssertionFailure() << "no address announced:\n" << web_->Output();
        url_ = LineAfter(web_->Output(), "console: ");
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult StopFrontEnd()
    {
        if (!web_) return ::testing::AssertionFailure() << "not started";
        kill(web_->Pid(), SIGTERM);
        if (!web_->Finish(30000)) return ::testing::AssertionFailure() << "still running after SIGTERM";
        if (web_->ExitCode() != 0) return ::testing::AssertionFailure() << "exit " << web_->ExitCode() << "\n" << web_->Output();
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult RunScript(const std::vector<std::string>& arguments, int timeoutMs)
    {
        endtoend::ChildProcess script;
        if (!script.Start(kPython, arguments)) return ::testing::AssertionFailure() << "cannot start " << arguments[0];
        if (!script.Finish(timeoutMs)) return ::testing::AssertionFailure() << "still running:\n" << script.Output();
        if (script.ExitCode() != 0)
            return ::testing::AssertionFailure() << arguments[0] << " exit " << script.ExitCode() << ":\n"
                                                 << script.Output() << "\nthe front end:\n" << (web_ ? web_->Output() : "");
        return ::testing::AssertionSuccess();
    }

    // The groups the configuration server holds, by name.
    std::vector<std::u16string> GroupNames()
    {
        LONG count = 0;
        GroupInfoT* groups = nullptr;
        std::vector<std::u16string> names;
        if (Subset<IGroups>(PSS_GroupsPolicies)->getGroups(&count, &groups) != S_OK) return names;
        for (LONG i = 0; i < count; ++i) {
            names.emplace_back(groups[i].name ? std::u16string(groups[i].name) : std::u16string());
            SysFreeString(groups[i].name);
            SysFreeString(groups[i].description);
        }
        CoTaskMemFree(groups);
        return names;
    }

    std::unique_ptr<endtoend::ChildProcess> web_;
    std::string url_;
};

TEST_F(WebFrontEnd, APersonSetsTheTrickleDelayInABrowserAndTheConfigurationServerHoldsIt)
{
    {
        auto updater = Subset<IUpdaterCfg>(PSS_Updater, requestWrite);
        UpdaterProxyT proxy{};
        CComBSTR empty(u""), secret(platform::Widen(kSecret));
        proxy.useProxy = TRUE;
        proxy.useAuthentication = TRUE;
        proxy.proxyName = empty;
        proxy.userName = empty;
        proxy.password = secret;
        proxy.isaUserName = empty;
        proxy.isaPassword = secret;
        ASSERT_EQ(updater->setProxy(proxy), S_OK);
        Commit(updater);
    }
    ForgetService();
    ASSERT_TRUE(StartFrontEnd({}));
    EXPECT_EQ(url_.rfind("http://127.0.0.1:", 0), 0u) << url_;
    setenv("BROWSER_PROFILE", (root_ / "browser").c_str(), 1);
    EXPECT_TRUE(RunScript(
        {Script("web_console_browser.py"), url_, testsupport::BuildDir() + "/console-web", kSecret, kGroup}, 180000));
    unsetenv("BROWSER_PROFILE");
    EXPECT_TRUE(StopFrontEnd());

    LONG trickle = 0;
    Subset<IRulvanePropertyEx>(PSS_RulvaneEx)->getTrickleDelay(&trickle);
    EXPECT_EQ(trickle, 45);
    // The wizard's Finish made the group, once.
    const std::vector<std::u16string> groups = GroupNames();
    EXPECT_EQ(std::count(groups.begin(), groups.end(), platform::Widen(kGroup)), 1);
}

// HTTPS with a pair made on first use (kept for the next start), then with
// the certificate and key the settings name.
TEST_F(WebFrontEnd, HttpsPresentsTheCertificateWhoseFingerprintItPrinted)
{
    ASSERT_TRUE(StartFrontEnd({"127.0.0.1:0", "--https"}));
    EXPECT_EQ(url_.rfind("https://127.0.0.1:", 0), 0u) << url_;
    const std::string made = LineAfter(web_->Output(), "certificate made: ");
    const std::string fingerprint = LineAfter(web_->Output(), "certificate SHA-256 fingerprint: ");
    ASSERT_FALSE(made.empty()) << web_->Output();
    EXPECT_EQ(fingerprint, platform::consoleweb::CertificateFingerprint(made));
    EXPECT_TRUE(RunScript({Script("web_console_tls.py"), url_, fingerprint}, 60000));
    EXPECT_TRUE(StopFrontEnd());

    // The next start finds the pair in its settings.
    ASSERT_TRUE(StartFrontEnd({"127.0.0.1:0", "--https"}));
    EXPECT_EQ(LineAfter(web_->Output(), "certificate made: "), "");
    EXPECT_EQ(LineAfter(web_->Output(), "certificate SHA-256 fingerprint: "), fingerprint);
    EXPECT_TRUE(StopFrontEnd());

    // A pair of the administrator's own, named by the settings.
    const std::string certificate = root_ / "own-certificate.pem";
    const std::string key = root_ / "own-key.pem";
    std::string output;
    ASSERT_EQ(testsupport::RunCommand("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 "
                                      "-subj /CN=console.example -keyout '" +
                                          key + "' -out '" + certificate + "'",
                                      &output, true),
              0)
        << output;
    HKEY settings = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, platform::consoleweb::kWebSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &settings, nullptr),
              ERROR_SUCCESS);
    for (const auto& [name, value] : {std::pair{u"Certificate", certificate}, std::pair{u"Key", key}}) {
        const std::u16string text = platform::Widen(value);
        ASSERT_EQ(RegSetValueExW(settings, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                 static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR))),
                  ERROR_SUCCESS);
    }
    RegCloseKey(settings);
    ASSERT_TRUE(StartFrontEnd({"127.0.0.1:0", "--https"}));
    const std::string own = LineAfter(web_->Output(), "certificate SHA-256 fingerprint: ");
    EXPECT_EQ(own, platform::consoleweb::CertificateFingerprint(certificate));
    EXPECT_NE(own, fingerprint);
    EXPECT_TRUE(RunScript({Script("web_console_tls.py"), url_, own}, 60000));
    EXPECT_TRUE(StopFrontEnd());
}

}  // namespace
}  // namespace consoletest
