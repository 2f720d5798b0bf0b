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

const CommandUsage kUsage("platform regsvr",
                          "platform regsvr [/u] LIBRARY...\n"
                          "  runs each library's DllRegisterServer (with /u or -u: DllUnregisterServer)\n");

int RegSvrMain(const std::vector<std::string>& args)
{
    if (AsksForHelp(args)) return kUsage.Help();
    bool unregister = false;
    std::vector<std::string> libraries;
    for (const std::string& arg : args) {
        if (arg == "/u" || arg == "-u") {
            unregister = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            // A library's path never starts with '-'; '/' starts absolute paths.
            return kUsage.Wrong("unknown option " + arg);
        } else {
            libraries.push_back(arg);
        }
    }
    if (libraries.empty()) return kUsage.Wrong("name a library");
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    int failures = 0;
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    for (const std::string& library : libraries) {
        HMODULE module = LoadLibraryW(Widen(library).c_str());
        if (module == nullptr) {
            std::fprintf(stderr, "%s: cannot be loaded: %s\n", library.c_str(), Win32ErrorText(GetLastError()).c_str());
            ++failures;
            continue;
        }
        const auto function = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, entry));
        const HRESULT result = function != nullptr ? function() : E_NOTIMPL;
        if (FAILED(result)) {
            std::fprintf(stderr, "%s: %s failed with %s\n", library.c_str(), entry, ResultText(result).c_str());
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
