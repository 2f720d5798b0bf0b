// A second process for the configuration server's tests, using the server
// registered in the machine root it inherits (PLATFORM_ROOT):
//   settings_helper get-threshold          prints the committed FTP threshold
//   settings_helper set-threshold N        commits FTP threshold N
//   settings_helper add-groups PREFIX N    commits N groups PREFIX1..PREFIXN, one commit each
// Exits 0 on success, 1 on a failed call (printing its code).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Interfaces/Settings.h"
#include "Platform/Base/Strings.h"
#include "Platform/Com/Com.h"

namespace {

int Failed(const char* what, HRESULT hr)
{
    std::printf("%s failed: 0x%08X\n", what, static_cast<unsigned>(hr));
    return 1;
}

template <class I>
HRESULT Subset(ICfgMgr* cfg, ULONG subset, RequestTypeT type, CComPtr<I>& out)
{
    CComPtr<IUnknown> object;
    HRESULT hr = cfg->requestObject(subset, type, &object);
    return SUCCEEDED(hr) ? object.QueryInterface(&out) : hr;
}

int Run(int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    CComPtr<ICfgMgr> cfg;
    HRESULT hr = cfg.CoCreateInstance(CLSID_CfgMgr, nullptr, CLSCTX_INPROC_SERVER);
    if (FAILED(hr)) return Failed("CoCreateInstance", hr);
    if (command == "get-threshold") {
        CComPtr<IRulvaneProperty> ftp;
        LONG value = 0;
        if (FAILED(hr = Subset(cfg.p, PSS_Rulvane, requestRead, ftp)) || FAILED(hr = ftp->getFTPTreshold(&value)))
            return Failed("read", hr);
        std::printf("%d\n", value);
        return 0;
    }
    if (command == "set-threshold" && argc == 3) {
        CComPtr<IRulvaneProperty> ftp;
        if (FAILED(hr = Subset(cfg.p, PSS_Rulvane, requestWrite, ftp)) ||
            FAILED(hr = ftp->setFTPTreshold(std::atoi(argv[2]))) || FAILED(hr = cfg->commitObject(ftp)))
            return Failed("write", hr);
        return 0;
    }
    if (command == "add-groups" && argc == 4) {
        const int count = std::atoi(argv[3]);
        for (int i = 1; i <= count; ++i) {
            CComPtr<IGroups> groups;
            GUID id{};
            if (FAILED(hr = Subset(cfg.p, PSS_GroupsPolicies, requestWrite, groups)) ||
                FAILED(hr = groups->createGroup(&id)))
                return Failed("createGroup", hr);
            CComBSTR name(platform::Widen(std::string(argv[2]) + std::to_string(i)));
            GroupInfoT info{id, name, nullptr};
            if (FAILED(hr = groups->setGroupInfo(info)) || FAILED(hr = cfg->commitObject(groups)))
                return Failed("commit", hr);
        }
        return 0;
    }
    std::printf("usage: settings_helper get-threshold | set-threshold N | add-groups PREFIX N\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 1;
    const int result = Run(argc, argv);
    CoUninitialize();
    return result;
}
