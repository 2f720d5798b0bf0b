// Registration stores the resolved absolute path of each module, whatever
// path `platform regsvr` was given, so that a client or a service running in
// any other folder loads the same library.
#include <gtest/gtest.h>

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "Interfaces/History.h"
#include "Interfaces/Vault.h"
#include "Platform/Remote/Remote.h"
#include "Platform/Windows.h"
#include "TestRoot.h"

namespace {

// realpath() follows each link and needs the file to exist, so a library that was not built comes
// back as an empty string.
std::string Resolved(const std::string& path)
{
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

// Reads a key's unnamed value. A key that cannot be opened and a value that cannot be read both
// give an empty string, so a missing registration shows up as a mismatch in the caller's
// comparison.
std::string ClassesRootDefault(const std::u16string& key)
{
    WCHAR value[1024] = {};
    // The registry counts this size in bytes, not in characters.
    DWORD size = sizeof value;
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS) return {};
    const LONG status = RegQueryValueExW(opened, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(opened);
    return status == ERROR_SUCCESS ? platform::Narrow(value) : std::string();
}

// Where the registry says the proxy/stub code of an interface lives.
std::string MarshalLibraryOf(REFIID iid)
{
    // Two lookups: the interface's key holds the text of a class id, and that class's
    // InprocServer32 holds the library path.
    const std::string psClsid = ClassesRootDefault(u"Interface\\" + platform::GuidToString(iid) + u"\\ProxyStubClsid32");
    if (psClsid.empty()) return {};
    return ClassesRootDefault(u"CLSID\\" + platform::Widen(psClsid) + u"\\InprocServer32");
}

class RegistrationPathTest : public testsupport::PlatformTest {};

TEST_F(RegistrationPathTest, RegsvrStoresResolvedAbsolutePathsWhateverItWasGiven)
{
    const std::string build = testsupport::BuildDir();
    // Gives the third case a folder that is itself a link: the stored path must name the real lib
    // folder and not "linked".
    std::filesystem::create_directory_symlink(build + "/lib", root_ / "linked");
    const struct {
        const char* name;
        std::string folder;  // where regsvr runs
        std::string marshal;
        std::string server;
    } cases[] = {
        {"relative", build, "lib/libvaultmarshal.so", "lib/libChronex.so"},
        {"dot and dot-dot", build + "/bin", "../lib/./libvaultmarshal.so", ".././lib/libChronex.so"},
        {"through a link", root_.path(), "linked/libvaultmarshal.so", "linked/libChronex.so"},
    };
    // All three cases must store these same two paths. In the second,
    // "../lib/./libvaultmarshal.so" seen from build/bin comes down to
    // build/lib/libvaultmarshal.so.
    const std::string marshal = Resolved(testsupport::LibraryPath("libvaultmarshal.so"));
    const std::string server = Resolved(testsupport::LibraryPath("libChronex.so"));
    ASSERT_FALSE(marshal.empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string output;
        // The cd happens in the command's own shell, so the test process keeps its working folder
        // for the load further down.
        ASSERT_EQ(testsupport::RunCommand("cd '" + c.folder + "' && '" + testsupport::ProgramPath("platform") +
                                              "' regsvr " + c.marshal + " " + c.server,
                                          &output, true),
                  0)
            << output;
        EXPECT_EQ(MarshalLibraryOf(IID_IObjectStore), marshal);
        EXPECT_EQ(ClassesRootDefault(u"CLSID\\" + platform::GuidToString(CLSID_Chronex) + u"\\InprocServer32"),
                  server);
        // From this test's own folder, which is none of the above, the
        // registered library loads and hands out its marshalling code.
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        // IUnknown is enough here, because the factory is only released and none of its own
        // methods is called.
        IUnknown* factory = nullptr;
        const std::string psClsid =
            ClassesRootDefault(u"Interface\\" + platform::GuidToString(IID_IObjectStore) + u"\\ProxyStubClsid32");
        CLSID clsid{};
        ASSERT_TRUE(platform::ParseGuid(platform::Widen(psClsid), clsid));
        EXPECT_EQ(CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, platform::remote::IID_IProxyStubFactory,
                                   reinterpret_cast<void**>(&factory)),
                  S_OK);
        // The factory has to go before CoUninitialize, which ends this round's use of COM; the
        // next round initializes it again.
        if (factory) factory->Release();
        CoUninitialize();
    }
}

}  // namespace
