// A second process for the object store's tests, using the servers registered
// in the machine root it inherits (PLATFORM_ROOT):
//   vault_helper hold {GUID} BYTES
// opens the object exclusively, appends BYTES bytes ('x'), prints "held" and
// keeps the object until its standard input ends; then it closes the object
// and exits 0. A failure prints its code and exits 1.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Interfaces/Vault.h"
#include "Platform/Com/Com.h"

namespace {

int Failed(const char* what, HRESULT hr)
{
    std::printf("%s failed: 0x%08X\n", what, static_cast<unsigned>(hr));
    std::fflush(stdout);
    return 1;
}

int Hold(const char* idText, ULONG bytes)
{
    GUID id{};
    if (!platform::ParseGuid(std::string(idText), id)) return Failed("ParseGuid", E_INVALIDARG);
    CComPtr<IObjectStore> store;
    HRESULT hr = store.CoCreateInstance(CLSID_ObjectStore, nullptr, CLSCTX_INPROC_SERVER);
    if (FAILED(hr)) return Failed("CoCreateInstance", hr);
    CComQIPtr<IStream4Store> stream(store.p);
    ULONG handle = 0;
    if (FAILED(hr = store->openObject(id, accessXLock, &handle))) return Failed("openObject", hr);
    LARGE_INTEGER zero{};
    const std::vector<BYTE> data(bytes, 'x');
    ULONG written = 0;
    if (FAILED(hr = stream->Seek(handle, zero, 2, nullptr)) ||
        FAILED(hr = stream->Write(handle, data.data(), bytes, &written)))
        return Failed("Write", hr);
    std::printf("held\n");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return FAILED(hr = store->closeObject(&handle)) ? Failed("closeObject", hr) : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4 || std::string(argv[1]) != "hold") {
        std::printf("usage: vault_helper hold {GUID} BYTES\n");
        return 2;
    }
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 1;
    const int result = Hold(argv[2], static_cast<ULONG>(std::strtoul(argv[3], nullptr, 10)));
    CoUninitialize();
    return result;
}
