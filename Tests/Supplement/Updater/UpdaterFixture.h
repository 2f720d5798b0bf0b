// The fixture of the updater's tests: a machine root of its own (also the
// current folder, where the updater's log goes), the multithreaded
// apartment, a key pair of the test set as the service's key, the
// service's signature-check object, the updater's folders and a site.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "Common/Codes/ResultCodes.h"
#include "FileSignatureChecker.h"
#include "Kernel/updaterfacade/SignCheckFacade.h"
#include "UpdateEngine.h"
#include "UpdateSite.h"

namespace updatertest {

// A FileDate: day, month, year, hour, minute in their fixed places.
inline std::string Date(int day, int month, int year, int hour = 12, int minute = 0)
{
    char text[32];
    std::snprintf(text, sizeof text, "%02d%02d%06d%02d%02d", day, month, year, hour, minute);
    return text;
}

class UpdaterTest : public testsupport::PlatformTest {
protected:
    void SetUp() override
    {
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(root_.path());
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        ASSERT_TRUE(key_.Install());
        ASSERT_EQ(checker_.Bind(&signCheck_), S_OK);
        std::filesystem::create_directories(bases_);
        WriteSettingsFile(bases_, {});
        testsupport::WriteFile(bases_ + "/notes.txt", "not a database\n");
        site_.Set({"a.ndb.avc", "Test.A:0:*:414141414141\n"});
        site_.Set({"b.ndb.avc", "Test.B:0:*:424242424242\n"});
        site_.Set({"c.dif", "a difference file\n"});
        site_.Publish(Date(1, 3, 2024));
    }
    void TearDown() override
    {
        CoUninitialize();
        std::filesystem::current_path(previous_);
    }

    UpdateEngine::Settings Settings(LONG mode, const std::u16string& source, DWORD options = 0)
    {
        source_ = source;
        UpdateEngine::Settings s;
        s.mode = mode;
        s.basesFolder = basesW_.c_str();
        s.backupFolder = backupW_.c_str();
        s.tempFolder = tempW_.c_str();
        s.source = source_.c_str();
        s.proxyName = proxyName_.c_str();
        s.proxyPort = proxyPort_;
        s.proxyUser = proxyUser_.c_str();
        s.proxyPassword = proxyPassword_.c_str();
        s.indexFileName = u"index.xml";
        s.checker = &checker_;
        s.userAgent = u"Updater4Ubra-0.1-UBRA-1";
        s.optionFlags = options;
        return s;
    }
    HRESULT RunOnce(LONG mode, const std::u16string& source, DWORD options = 0)
    {
        const HRESULT hr = engine_.Init(Settings(mode, source, options));
        if (FAILED(hr)) return hr;
        return engine_.Run();
    }

    std::filesystem::path previous_;
    SigningKey key_{root_ / "keys", "site", "UbraTestSiteSigningKey#01"};
    CSignCheckFacade signCheck_;
    FileSignatureChecker checker_;
    std::string bases_ = root_ / "bases";
    std::u16string basesW_ = platform::Widen(bases_);
    std::u16string backupW_ = platform::Widen(root_ / "backup");
    std::u16string tempW_ = platform::Widen(root_ / "temp");
    std::u16string source_;
    std::u16string proxyName_;
    DWORD proxyPort_ = 0;
    std::u16string proxyUser_;
    std::u16string proxyPassword_;
    UpdateSite site_{root_ / "site", key_};
    UpdateEngine engine_;
};

}  // namespace updatertest
