// The server of the tests of calls between processes, started by activation
// (LocalServer32). It serves the fake scanner until its last scanner is
// released, stop() is called, or a bound passes. Options:
//   --guarded        its access list admits only a user no test runs as
//   --publish FILE   writes a scanner marshalled into a stream to FILE
//   --pid FILE       writes its process id to FILE
//   --shared         hands every client the one scanner (it then ends only
//                    on stop() or a signal)
#include <cstring>
#include <fstream>
#include <string>

#include "Platform/Remote/Remote.h"
#include "RemoteFakes.h"

using namespace remotetest;

int main(int argc, char** argv)
{
    bool guarded = false;
    bool shared = false;
    std::string publish;
    std::string pidFile;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--guarded") == 0) guarded = true;
        if (std::strcmp(argv[i], "--shared") == 0) shared = true;
        if (std::strcmp(argv[i], "--publish") == 0 && i + 1 < argc) publish = argv[++i];
        if (std::strcmp(argv[i], "--pid") == 0 && i + 1 < argc) pidFile = argv[++i];
    }
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    platform::ComSecurityDescriptor access;
    access.ownerUid = 4242;
    access.ownerGid = 4242;
    HRESULT hr = CoInitializeSecurity(guarded ? &access : nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_CONNECT,
                                      RPC_C_IMP_LEVEL_IDENTIFY, nullptr, EOAC_NONE, nullptr);
    if (FAILED(hr)) return 1;
    if (!pidFile.empty()) std::ofstream(pidFile) << getpid();

    if (!publish.empty()) {
        IStream* stream = nullptr;
        CreateStreamOnHGlobal(nullptr, TRUE, &stream);
        auto* scanner = new FakeScanner;
        hr = CoMarshalInterface(stream, IID_IScannerMgr, scanner, MSHCTX_LOCAL, nullptr, MSHLFLAGS_NORMAL);
        scanner->Release();
        STATSTG stat{};
        stream->Stat(&stat, STATFLAG_NONAME);
        std::string bytes(static_cast<size_t>(stat.cbSize.QuadPart), '\0');
        LARGE_INTEGER start{};
        stream->Seek(start, STREAM_SEEK_SET, nullptr);
        ULONG read = 0;
        stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
        stream->Release();
        const std::string temporary = publish + ".tmp";
        std::ofstream(temporary, std::ios::binary) << bytes;
        std::rename(temporary.c_str(), publish.c_str());
    }
    auto* factory = new FakeScannerFactory(shared);
    DWORD cookie = 0;
    hr = CoRegisterClassObject(guarded ? CLSID_GuardedScanner : CLSID_FakeScanner, factory, CLSCTX_LOCAL_SERVER,
                               REGCLS_MULTIPLEUSE, &cookie);
    factory->Release();
    if (FAILED(hr)) return 2;
    WaitServerEnd(60000);
    CoRevokeClassObject(cookie);
    CoUninitialize();
    return 0;
}
