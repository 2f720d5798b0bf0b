// `platform regsvr [/u] LIBRARY...`: registers (or with /u unregisters) in-process
// servers through their own DllRegisterServer / DllUnregisterServer, as an
// installer does.
#include <cstdio>
#include <string>
#include <vector>

#include "Platform/Tools/Tool.h"
#include "Platform/Windows.h"

namespace platform {
namespace {

int RegSvrMain(const std::vector<std::string>& args)
{
    bool unregister = false;
    std::vector<std::string> libraries;
    for (const std::string& arg : args) {
        if (arg == "/u" || arg == "-u") {
            unregister = true;
        } else {
            libraries.push_back(arg);
        }
    }
    if (libraries.empty()) {
        std::fprintf(stderr, "usage: platform regsvr [/u] LIBRARY...\n");
        return 2;
    }
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    int failures = 0;
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    for (const std::string& library : libraries) {
        HMODULE module = LoadLibraryW(Widen(library).c_str());
        if (module == nullptr) {
            std::fprintf(stderr, "%s: cannot be loaded (error %u)\n", library.c_str(), GetLastError());
            ++failures;
            continue;
        }
        const auto function = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, entry));
        const HRESULT result = function != nullptr ? function() : E_NOTIMPL;
        if (FAILED(result)) {
            std::fprintf(stderr, "%s: %s failed with 0x%08X\n", library.c_str(), entry, static_cast<uint32_t>(result));
            ++failures;
        } else {
            std::printf("%s: %s succeeded\n", library.c_str(), entry);
        }
        FreeLibrary(module);
    }
    CoUninitialize();
    return failures == 0 ? 0 : 1;
}

const PlatformToolRegistration kRegSvr("regsvr", "register or unregister in-process servers", RegSvrMain);

}  // namespace
}  // namespace platform
