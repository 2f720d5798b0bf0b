// A second process for the history's tests: creates the Chronex of its own
// process and runs the commands of its command line against it, one line of
// output each.
//   history_probe lookup URL
//   history_probe record URL STATUS [VIRUSNAME]
// Output: the HRESULT in hex, the status and the virus name of the item after
// the call.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Interfaces/History.h"
#include "Platform/Windows.h"

namespace {

int Run(IChronex* history, int argc, char** argv)
{
    for (int i = 1; i < argc;) {
        HistoryItemT item{};
        if (std::strcmp(argv[i], "lookup") == 0 && i + 1 < argc) {
            item.url = SysAllocString(platform::Widen(argv[i + 1]).c_str());
            i += 2;
        } else if (std::strcmp(argv[i], "record") == 0 && i + 2 < argc) {
            item.url = SysAllocString(platform::Widen(argv[i + 1]).c_str());
            item.status = static_cast<HistoryStatusT>(std::atoi(argv[i + 2]));
            i += 3;
            if (i < argc && std::strcmp(argv[i], "lookup") != 0 && std::strcmp(argv[i], "record") != 0) {
                item.virusName = SysAllocString(platform::Widen(argv[i]).c_str());
                ++i;
            }
        } else {
            std::fprintf(stderr, "usage: history_probe (lookup URL | record URL STATUS [VIRUSNAME])...\n");
            return 2;
        }
        const HRESULT hr = history->addItem(&item);
        const std::u16string virus = item.virusName ? item.virusName : u"";
        std::printf("%08X %d %s\n", static_cast<unsigned>(hr), static_cast<int>(item.status),
                    platform::Narrow(virus).c_str());
        SysFreeString(item.url);
        SysFreeString(item.virusName);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 1;
    int result = 1;
    {
        CComPtr<IChronex> history;
        const HRESULT hr = history.CoCreateInstance(CLSID_Chronex);
        if (SUCCEEDED(hr)) {
            result = Run(history, argc, argv);
        } else {
            std::fprintf(stderr, "history_probe: creation failed, %08X\n", static_cast<unsigned>(hr));
        }
    }
    CoUninitialize();
    return result;
}
