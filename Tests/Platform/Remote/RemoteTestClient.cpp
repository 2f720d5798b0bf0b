// A client of the test server that ends without releasing what it holds:
// activates the fake scanner, registers a sink of its own, prints "held" and
// leaves (with --wait: waits to be killed, at most a minute). The server must
// then release the stubs of the lost connection.
#include <cstdio>
#include <poll.h>
#include <unistd.h>

#include <string>

#include "RemoteFakes.h"

using namespace remotetest;

int main(int argc, char** argv)
{
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    IScannerMgr* scanner = nullptr;
    if (FAILED(CoCreateInstance(CLSID_FakeScanner, nullptr, CLSCTX_LOCAL_SERVER, IID_IScannerMgr,
                                reinterpret_cast<void**>(&scanner))))
        return 1;
    auto* sink = new fakes::FakeScannerSink;
    GUID client{};
    if (FAILED(scanner->registerScannerClient(sink, &client))) return 2;
    std::printf("held\n");
    std::fflush(stdout);
    if (argc > 1 && std::string(argv[1]) == "--wait") {
        pollfd input{0, POLLIN, 0};
        poll(&input, 1, 60000);
    }
    _exit(0);
}
