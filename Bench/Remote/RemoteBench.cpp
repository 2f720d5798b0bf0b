// remote_bench [calls] [scans]: round trips per second of a small call
// (getStatus) and the time of a scan of a small file with its verdict on the
// client's sink, through a server process and in this process, and their
// ratios. Runs in a machine root of its own under /tmp.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "RemoteFakes.h"

using namespace remotetest;
using Clock = std::chrono::steady_clock;

namespace {

std::string Beside(const char* self, const std::string& relative)
{
    std::string path(self);
    return path.substr(0, path.rfind('/')) + "/" + relative;
}

bool Register(const std::string& library)
{
    HMODULE module = LoadLibraryW(platform::Widen(library).c_str());
    auto entry = module ? reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllRegisterServer")) : nullptr;
    return entry && SUCCEEDED(entry());
}

double CallsPerSecond(IScannerMgr* scanner, int calls)
{
    ScannerStatusT status = sstatusUnknown;
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i) scanner->getStatus(&status);
    return calls / std::chrono::duration<double>(Clock::now() - start).count();
}

double MicrosecondsPerScan(IScannerMgr* scanner, FileStore* store, int scans)
{
    auto* sink = new RecordingSink;
    GUID client{};
    scanner->registerScannerClient(sink, &client);
    GUID object{};
    store->createObject(0, &object);
    store->write(object, std::string(4096, 'a'));
    const auto start = Clock::now();
    for (int i = 0; i < scans; ++i) {
        GUID task{};
        scanner->scanEx(store, client, object, scanNoCure, &task);
        sink->waitFor(static_cast<size_t>(i + 1), 10000);
    }
    const double micros = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / scans;
    scanner->unregisterScannerClient(client);
    sink->Release();
    return micros;
}

}  // namespace

int main(int argc, char** argv)
{
    const int calls = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int scans = argc > 2 ? std::atoi(argv[2]) : 500;
    char root[] = "/tmp/remote-bench-XXXXXX";
    if (!mkdtemp(root)) return 1;
    setenv("PLATFORM_ROOT", root, 1);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const std::string lib = Beside(argv[0], "../lib/");
    if (!Register(lib + "libinspectmarshal.so") || !Register(lib + "libvaultmarshal.so")) return 2;
    const std::u16string key = u"CLSID\\" + platform::GuidToString(CLSID_FakeScanner) + u"\\LocalServer32";
    const std::u16string server = platform::Widen(Beside(argv[0], "remote_test_server"));
    RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, REG_SZ, server.c_str(),
                    static_cast<DWORD>((server.size() + 1) * 2));

    auto* local = new FakeScanner;
    IScannerMgr* remote = nullptr;
    if (FAILED(CoCreateInstance(CLSID_FakeScanner, nullptr, CLSCTX_LOCAL_SERVER, IID_IScannerMgr,
                                reinterpret_cast<void**>(&remote))))
        return 3;
    auto* store = new FileStore(std::string(root) + "/store");

    const double localCalls = CallsPerSecond(local, calls);
    const double remoteCalls = CallsPerSecond(remote, calls);
    const double localScan = MicrosecondsPerScan(local, store, scans);
    const double remoteScan = MicrosecondsPerScan(remote, store, scans);
    std::printf("small call: %.0f/s in process, %.0f/s between processes, ratio %.1f\n", localCalls, remoteCalls,
                localCalls / remoteCalls);
    std::printf("scan of a 4 KiB file: %.1f us in process, %.1f us between processes, ratio %.1f\n", localScan,
                remoteScan, remoteScan / localScan);
    remote->Release();
    local->Release();
    store->Release();
    CoUninitialize();
    return 0;
}
