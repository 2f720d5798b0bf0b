// The server of the tests of calls between processes, started by activation
// (LocalServer32). It serves the fake scanner until its last scanner is
// released, stop() is called, or a bound passes. Options:
//   --guarded        its access list admits only a user no test runs as
//   --publish FILE   writes a scanner marshalled into a stream to FILE
//   --pid FILE       writes its process id to FILE
//   --shared         hands every client the one scanner (it then ends only
//                    on stop() or a signal)
//   --service        runs as a service of the service control manager, which
//                    ends it with the stop control
//   --echo PATH      also answers 8-byte round trips on a plain Unix socket at
//                    PATH (the benchmark's bare round trip to this process)
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <fstream>
#include <string>

#include "Platform/Remote/Remote.h"
#include "RemoteFakes.h"

using namespace remotetest;

namespace {

struct Options {
    bool guarded = false;
    bool shared = false;
    bool service = false;
    std::string publish;
    std::string pidFile;
    std::string echo;
};
Options g_options;

SERVICE_STATUS_HANDLE g_status = nullptr;

void ReportState(DWORD state)
{
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    SetServiceStatus(g_status, &status);
}

void WINAPI Handler(DWORD control)
{
    if (control != SERVICE_CONTROL_STOP) return;
    ReportState(SERVICE_STOP_PENDING);
    SignalServerEnd();
}

void Publish(const std::string& file)
{
    IStream* stream = nullptr;
    CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    auto* scanner = new FakeScanner;
    CoMarshalInterface(stream, IID_IScannerMgr, scanner, MSHCTX_LOCAL, nullptr, MSHLFLAGS_NORMAL);
    scanner->Release();
    STATSTG stat{};
    stream->Stat(&stat, STATFLAG_NONAME);
    std::string bytes(static_cast<size_t>(stat.cbSize.QuadPart), '\0');
    LARGE_INTEGER start{};
    stream->Seek(start, STREAM_SEEK_SET, nullptr);
    ULONG read = 0;
    stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
    stream->Release();
    const std::string temporary = file + ".tmp";
    std::ofstream(temporary, std::ios::binary) << bytes;
    std::rename(temporary.c_str(), file.c_str());
}

// One caller at a time: each 8 bytes back as they came.
void Echo(const std::string& path)
{
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (listener < 0 || path.size() >= sizeof address.sun_path) return;
    std::memcpy(address.sun_path, path.data(), path.size());
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 4) != 0) return;
    std::thread([listener] {
        for (;;) {
            const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            uint64_t word = 0;
            while (recv(connection, &word, sizeof word, MSG_WAITALL) == sizeof word &&
                   send(connection, &word, sizeof word, MSG_NOSIGNAL) == sizeof word) {
            }
            close(connection);
        }
    }).detach();
}

int Serve()
{
    const Options& options = g_options;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    platform::ComSecurityDescriptor access;
    access.ownerUid = 4242;
    access.ownerGid = 4242;
    HRESULT hr = CoInitializeSecurity(options.guarded ? &access : nullptr, -1, nullptr, nullptr,
                                      RPC_C_AUTHN_LEVEL_CONNECT, RPC_C_IMP_LEVEL_IDENTIFY, nullptr, EOAC_NONE, nullptr);
    if (FAILED(hr)) return 1;
    if (!options.pidFile.empty()) std::ofstream(options.pidFile) << getpid();
    if (!options.publish.empty()) Publish(options.publish);
    if (!options.echo.empty()) Echo(options.echo);
    auto* factory = new FakeScannerFactory(options.shared);
    DWORD cookie = 0;
    hr = CoRegisterClassObject(options.guarded ? CLSID_GuardedScanner : CLSID_FakeScanner, factory,
                               CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    factory->Release();
    if (FAILED(hr)) return 2;
    if (options.service) ReportState(SERVICE_RUNNING);
    WaitServerEnd(60000);
    CoRevokeClassObject(cookie);
    CoUninitialize();
    return 0;
}

void WINAPI ServiceMain(DWORD, LPWSTR*)
{
    g_status = RegisterServiceCtrlHandlerW(u"remotetest", Handler);
    Serve();
    ReportState(SERVICE_STOPPED);
}

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--guarded") == 0) g_options.guarded = true;
        if (std::strcmp(argv[i], "--shared") == 0) g_options.shared = true;
        if (std::strcmp(argv[i], "--service") == 0) g_options.service = true;
        if (std::strcmp(argv[i], "--publish") == 0 && i + 1 < argc) g_options.publish = argv[++i];
        if (std::strcmp(argv[i], "--pid") == 0 && i + 1 < argc) g_options.pidFile = argv[++i];
        if (std::strcmp(argv[i], "--echo") == 0 && i + 1 < argc) g_options.echo = argv[++i];
    }
    if (!g_options.service) return Serve();
    SERVICE_TABLE_ENTRYW table[] = {{const_cast<LPWSTR>(u"remotetest"), ServiceMain}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherW(table) ? 0 : 3;
}
